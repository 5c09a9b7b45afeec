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

bool mainAsync(std::function<void()> work)
{
    // Dropped rather than run on the wrong thread.
    QObject *context = mainQueueContext();
    if (!context)
        return false;
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
    return true;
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
