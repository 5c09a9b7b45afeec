#include "onboarding/OnboardingScenes.h"

#include "onboarding/FrameworkDragController.h"
#include "onboarding/FrameworkPodController.h"
#include "onboarding/FrameworkSelectController.h"
#include "platform/ui/NavigationStack.h"
#include "platform/ui/Storyboard.h"

#include <QDialog>
#include <QPointer>

// Q_INIT_RESOURCE declares the resource's function where it stands, so it must stand outside the namespace.
static void initOnboardingResources()
{
    Q_INIT_RESOURCE(onboarding);
}

namespace tarvex {

void registerOnboardingScenes()
{
    static const bool resources = [] {
        initOnboardingResources();
        return true;
    }();
    Q_UNUSED(resources);
    Storyboard &storyboard = Storyboard::main();
    storyboard.registerScene(QStringLiteral("FrameworkSelectController"), [] { return new FrameworkSelectController; });
    storyboard.registerScene(QStringLiteral("FrameworkDragController"), [] { return new FrameworkDragController; });
    storyboard.registerScene(QStringLiteral("FrameworkPodsController"), [] { return new FrameworkPodController; });
}

NavigationStack *presentFrameworkWizard(ViewController *from, const DevicePtr &device)
{
    if (!from)
        return nullptr;
    auto *page = Storyboard::main().instantiate<FrameworkSelectController>(QStringLiteral("FrameworkSelectController"));
    if (!page)
        return nullptr;
    auto *stack = new NavigationStack(QRect(0, 0, 450, 300), page);
    page->setNavigationController(stack);
    page->setDevice(device);
    from->presentViewControllerAsSheet(stack);
    // Only cancel ends the wizard: closing the sheet any other way (its window's close button, the
    // window manager's close keys, Escape) is a cancel on the page on show.
    if (QDialog *sheet = stack->sheet()) {
        QObject::connect(sheet, &QDialog::rejected, stack, [stack = QPointer<NavigationStack>(stack)] {
            if (!stack)
                return;
            if (auto *top = qobject_cast<FrameworkLinkController *>(stack->topViewController()))
                top->cancelButtonClicked();
        });
    }
    return stack;
}

} // namespace tarvex
