#pragma once

#include "onboarding/FrameworkLinkController.h"

#include <QPointer>

class QLabel;

namespace Ui {
class FrameworkPodController;
}

namespace tarvex {

// The wizard page for projects that take their libraries through a Podfile: shows the Podfile line and
// copies it to the clipboard.
class FrameworkPodController : public FrameworkLinkController
{
    Q_OBJECT

public:
    explicit FrameworkPodController(QObject *parent = nullptr);
    ~FrameworkPodController() override;

public slots:
    void copyButtonClicked();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    std::unique_ptr<Ui::FrameworkPodController> m_ui;
    QPointer<QLabel> m_cocoapodsLabel;
};

} // namespace tarvex
