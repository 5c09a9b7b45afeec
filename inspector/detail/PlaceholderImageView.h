#pragma once

#include <QIcon>
#include <QLabel>

namespace tarvex {

// The image of a pane's placeholder. It is drawn from its source at the pixel ratio of whatever it is
// painted on, so that it stays as sharp as the text beside it on a screen of any scale.
class PlaceholderImageView : public QLabel
{
    Q_OBJECT

public:
    // The size the image is shown at, in device-independent pixels.
    static constexpr int imageSide = 64;

    explicit PlaceholderImageView(QWidget *parent = nullptr);

    QIcon image() const { return m_image; }
    void setImage(const QIcon &image);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QIcon m_image;
};

} // namespace tarvex
