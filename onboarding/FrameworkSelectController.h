#pragma once

#include "capture/Device.h"
#include "onboarding/FrameworkLinkController.h"

#include <QPointer>

class QLabel;

namespace Ui {
class FrameworkSelectController;
}

namespace tarvex {

// The wizard's first page: says whether the framework must be added or updated, and offers the Podfile
// and the drag routes.
class FrameworkSelectController : public FrameworkLinkController
{
    Q_OBJECT

public:
    explicit FrameworkSelectController(QObject *parent = nullptr);
    ~FrameworkSelectController() override;

    DevicePtr device() const;
    void setDevice(const DevicePtr &device);

    struct Message
    {
        QString text; // the whole message as shown
        qsizetype emphasisStart; // the word "add" or "update", shown in the medium face at 13 points
        qsizetype emphasisLength;
        bool update;
    };
    static Message buildMessage(const DevicePtr &device, const QString &latestVersion);
    // The message as rich text for a label; every part is escaped, the device's version included.
    static QString messageHtml(const Message &message);

public slots:
    void cocoapodsButtonClicked();
    void frameworkButtonClicked();

protected:
    QWidget *loadView() override;
    void viewWillAppear() override;

private:
    std::unique_ptr<Ui::FrameworkSelectController> m_ui;
    DevicePtr m_device;
    QPointer<QLabel> m_messageLabel;
};

} // namespace tarvex
