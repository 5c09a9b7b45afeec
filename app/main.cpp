#include "app/AppDelegate.h"
#include "inspector/detail/DetailScenes.h"
#include "inspector/window/InspectorScenes.h"
#include "app/LoadReport.h"
#include "inspector/requests/RequestScenes.h"
#include "inspector/window/WindowController.h"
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

    auto *window = new tarvex::WindowController;
    window->setAttribute(Qt::WA_DeleteOnClose);
    delegate.addMenuItems(window->menuBar());
    window->show();
    tarvex::startLoadReportIfAsked();
    return app.exec();
}
