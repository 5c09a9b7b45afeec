#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace tarvex::Dispatch {

namespace {

QObject *mainQueueContext()
{
    // Queued calls to one receiver are delivered in the order they were posted, from whichever thread.
    return QCoreApplication::instance();
}

} // namespace

void mainAsync(std::function<void()> work)
{
    // Without an application (not yet made, or already destroyed at exit) there is no main queue:
    // the work is dropped rather than run on the wrong thread.
    if (QObject *context = mainQueueContext())
        QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

void mainAfter(std::chrono::milliseconds delay, std::function<void()> work)
{
    // QTimer needs the main thread's event loop; hop there first when called from elsewhere.
    auto arm = [delay, work = std::move(work)]() mutable {
        if (QObject *context = mainQueueContext())
            QTimer::singleShot(delay, context, std::move(work));
    };
    if (isMainThread())
        arm();
    else
        mainAsync(std::move(arm));
}

void background(std::function<void()> work, std::function<void()> completion)
{
    QThreadPool::globalInstance()->start([work = std::move(work), completion = std::move(completion)]() mutable {
        work();
        if (completion)
            mainAsync(std::move(completion));
    });
}

bool isMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace tarvex::Dispatch
