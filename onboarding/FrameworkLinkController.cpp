/*
 * Shared behaviour of the wizard pages: the three standard buttons, found by object name, drive a
 * navigation stack that the page holds only through a QPointer. Next builds the following page
 * from the main storyboard by the identifier the page carries and hands it the same stack. Cancel
 * sets frameworkOnboardingKey to true and then has the stack's presenter dismiss the whole stack.
 */
#include "onboarding/FrameworkLinkController.h"

#include "platform/UserDefaults.h"
#include "platform/ui/Storyboard.h"

#include <QAbstractButton>

namespace tarvex {

const QString FrameworkLinkController::frameworkOnboardingKey = QStringLiteral("frameworkOnboarding");

FrameworkLinkController::FrameworkLinkController(QObject *parent)
    : ViewController(parent)
{ }

NavigationStack *FrameworkLinkController::navigationController() const
{
    return m_navigationController;
}

void FrameworkLinkController::setNavigationController(NavigationStack *navigationController)
{
    m_navigationController = navigationController;
}

QString FrameworkLinkController::nextControllerIdentifier() const
{
    return m_nextControllerIdentifier;
}

void FrameworkLinkController::setNextControllerIdentifier(const QString &identifier)
{
    m_nextControllerIdentifier = identifier;
}

void FrameworkLinkController::cancelButtonClicked()
{
    // Set before dismissing, so the key is written even when there is no stack or no presenter.
    UserDefaults::standard().setBool(frameworkOnboardingKey, true);
    if (NavigationStack *stack = m_navigationController) {
        if (ViewController *presenting = stack->presentingViewController())
            presenting->dismissViewController(stack);
    }
}

void FrameworkLinkController::backButtonClicked()
{
    if (m_navigationController)
        m_navigationController->popViewControllerAnimated(true);
}

void FrameworkLinkController::nextButtonClicked()
{
    if (m_nextControllerIdentifier.isEmpty())
        return;
    // A null result leaves the wizard on this page.
    auto *page = Storyboard::main().instantiate<FrameworkLinkController>(m_nextControllerIdentifier);
    if (!page)
        return;
    page->setNavigationController(m_navigationController);
    // Without a stack, nothing would own or show the new page, so it is deleted.
    if (m_navigationController)
        m_navigationController->pushViewController(page, true);
    else
        delete page;
}

void FrameworkLinkController::connectStandardButtons(QWidget *form)
{
    const struct
    {
        const char *name;
        void (FrameworkLinkController::*action)();
    } buttons[] = {
        {"cancelButton", &FrameworkLinkController::cancelButtonClicked},
        {"backButton", &FrameworkLinkController::backButtonClicked},
        {"nextButton", &FrameworkLinkController::nextButtonClicked},
    };
    for (const auto &button : buttons) {
        // A button the form lacks is skipped, so a page without, say, a next button still gets the
        // other two.
        if (auto *widget = form->findChild<QAbstractButton *>(QLatin1String(button.name)))
            connect(widget, &QAbstractButton::clicked, this, button.action);
    }
}

} // namespace tarvex
