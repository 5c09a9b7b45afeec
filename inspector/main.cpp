/*
 * Starts the inspector. It reserves heap headroom before the application object exists, names the
 * application, and registers the scene factories before any window is made. It then installs the
 * delegate with its kit, adds the delegate's menu items to a self-deleting main window, shows the
 * window and runs the event loop.
 */
#include "inspector/AppDelegate.h"
#include "inspector/DetailScenes.h"
#include "inspector/InspectorScenes.h"
#include "inspector/LoadReport.h"
#include "inspector/RequestScenes.h"
#include "inspector/WindowController.h"
#include "onboarding/OnboardingScenes.h"
#include "platform/HeapHeadroom.h"
#include "platform/kit/VendorKit.h"

#include <QApplication>

int main(int argc, char **argv)
{
    tarvex::keepHeapHeadroom();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tarvex"));
    QApplication::setApplicationName(QStringLiteral("Tarvex"));
    QApplication::setApplicationVersion(QStringLiteral(TARVEX_VERSION));

    tarvex::registerInspectorScenes();
    tarvex::registerOnboardingScenes();
    tarvex::registerRequestScenes();
    tarvex::registerDetailScenes();

    tarvex::AppDelegate delegate(std::make_unique<tarvex::VendorKit>());
    delegate.install(app);

    // Has no parent: WA_DeleteOnClose frees it when it closes.
    auto *window = new tarvex::WindowController;
    window->setAttribute(Qt::WA_DeleteOnClose);
    delegate.addMenuItems(window->menuBar());
    window->show();
    tarvex::startLoadReportIfAsked();
    return app.exec();
}
