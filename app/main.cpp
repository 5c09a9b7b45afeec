#include "app/AppDelegate.h"
#include "app/LoadReport.h"
#include "app/Scenes.h"
#include "inspector/window/WindowController.h"
#include "platform/HeapHeadroom.h"
#include "platform/ThreadQuality.h"
#include "platform/kit/VendorKit.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // Before any thread is started, so that only this one asks for the main thread's quicker turns.
    tarvex::setCurrentThreadQuality(tarvex::ThreadQuality::UserInteractive);
    tarvex::keepHeapHeadroom();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tarvex"));
    QApplication::setApplicationName(QStringLiteral("Tarvex"));
    QApplication::setApplicationVersion(QStringLiteral(TARVEX_VERSION));

    tarvex::registerScenes();

    tarvex::AppDelegate delegate(std::make_unique<tarvex::VendorKit>());
    delegate.install(app);
    // The window offers the wizard; the application, which holds both, tells it which, and when: the
    // first-run wizard comes after the move offer has been answered.
    tarvex::WindowController::setWizardPresenter(delegate.wizardPresenter());

    auto *window = new tarvex::WindowController;
    window->setAttribute(Qt::WA_DeleteOnClose);
    delegate.addMenuItems(window->menuBar());
    window->show();
    tarvex::startLoadReportIfAsked();
    return app.exec();
}
