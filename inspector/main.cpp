#include "inspector/AppDelegate.h"
#include "inspector/DetailScenes.h"
#include "inspector/InspectorScenes.h"
#include "inspector/RequestScenes.h"
#include "inspector/WindowController.h"
#include "onboarding/OnboardingScenes.h"
#include "platform/kit/VendorKit.h"

#include <QApplication>

#include <malloc.h>

namespace {

// Every device message allocates and frees buffers and records of its own size while the store only
// grows, so freed memory sits at the top of the heap, and glibc's defaults hand it back to the kernel
// and fault it in again for the next burst of messages. Keeping 16 MiB of headroom and trimming only
// beyond 128 MiB: bench_pipeline made 12 brk calls and 190k page faults in 16 s of CPU time with these
// settings, against 81k brk calls and 566k page faults in 64 s without (same machine, same load).
void keepHeapHeadroom()
{
    mallopt(M_TOP_PAD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
}

} // namespace

int main(int argc, char **argv)
{
    keepHeapHeadroom();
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
    return app.exec();
}
