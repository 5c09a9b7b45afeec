#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include "platform/ui/ViewController.h"

class QFrame;
class QWidget;

namespace tarvex {

// A transient popover: a Qt::Popup window holding one controller's view, shown next to an anchor
// rectangle of a view. Clicking outside closes it (the popover object lives on until released); when
// that click lands on the anchor view and it is a button, the button is clicked as well, as if the
// popover had not been there. The popover owns its content controller.
class Popover : public QObject
{
    Q_OBJECT

public:
    enum Behavior { ApplicationDefined = 0, Transient = 1, Semitransient = 2 };
    enum Edge { MinXEdge = 0, MinYEdge = 1, MaxXEdge = 2, MaxYEdge = 3 };

    explicit Popover(QObject *parent = nullptr);
    ~Popover() override;

    // The content becomes the popover's child; its view is shown in the popover's window, a Qt::Popup
    // (Qt::Tool for ApplicationDefined) made at the first show.
    void setContentViewController(ViewController *controller);
    void setBehavior(Behavior behavior) { m_behavior = behavior; }
    // The size of the content's view; the window adds its edge around it.
    void setContentSize(const QSize &size);

    // Shows the popover below (MaxYEdge), above, left or right of `rect`, given in `view`'s coordinates.
    void showRelativeToRect(const QRect &rect, QWidget *view, Edge preferredEdge);
    void close();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QSize windowSize() const;

    QPointer<ViewController> m_content;
    QPointer<QWidget> m_anchor;
    QPointer<QFrame> m_window;
    Behavior m_behavior = ApplicationDefined;
    QSize m_contentSize;
};

} // namespace tarvex
