/*
 * Builds the drag page's form from its generated UI, sets its fonts and wires its standard
 * buttons. Once loaded, the page becomes the delegate of the framework image and starts the
 * extraction, and a drag from the image counts as a press on next.
 */
#include "onboarding/FrameworkDragController.h"

#include "ui_FrameworkDragController.h"

#include "appearance/Fonts.h"
#include "onboarding/FrameworkView.h"

namespace tarvex {

FrameworkDragController::FrameworkDragController(QObject *parent)
    : FrameworkLinkController(parent)
{ }

FrameworkDragController::~FrameworkDragController() = default;

QWidget *FrameworkDragController::loadView()
{
    auto *form = new QWidget;
    m_ui = std::make_unique<Ui::FrameworkDragController>();
    m_ui->setupUi(form);
    m_draggingView = m_ui->draggingView;
    m_ui->titleLabel->setFont(Fonts::tarvex_mediumFontOfSize(17.0));
    m_ui->explanationLabel->setFont(Fonts::tarvex_standardFontOfSize(13.0));
    for (QPushButton *button : {m_ui->backButton, m_ui->cancelButton})
        button->setFont(Fonts::tarvex_standardFontOfSize(13.0));
    connectStandardButtons(form);
    return form;
}

void FrameworkDragController::viewDidLoad()
{
    FrameworkLinkController::viewDidLoad();
    if (m_draggingView) {
        m_draggingView->setDelegate(this);
        // Returns at once, and the copy is skipped when the last extraction is newer than the
        // archive.
        m_draggingView->extractFramework();
    }
}

void FrameworkDragController::frameworkViewWithFrameworkViewDidStartDragging(FrameworkView *)
{
    nextButtonClicked();
}

} // namespace tarvex
