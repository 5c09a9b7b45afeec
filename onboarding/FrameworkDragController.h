#pragma once

#include "onboarding/FrameworkLinkController.h"
#include "onboarding/FrameworkViewDelegate.h"

#include <QPointer>

namespace Ui {
class FrameworkDragController;
}

namespace tarvex {

class FrameworkView;

// The wizard page from which the framework is dragged into an Xcode project. Loading it starts the
// extraction check; a drag moves the wizard on to nextControllerIdentifier, if any.
class FrameworkDragController : public FrameworkLinkController, public FrameworkViewDelegate
{
    Q_OBJECT

public:
    explicit FrameworkDragController(QObject *parent = nullptr);
    ~FrameworkDragController() override;

    void frameworkViewWithFrameworkViewDidStartDragging(FrameworkView *frameworkView) override;

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    std::unique_ptr<Ui::FrameworkDragController> m_ui;
    QPointer<FrameworkView> m_draggingView;
};

} // namespace tarvex
