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
    QCoreApplication *app = QCoreApplication::instance();
    Q_ASSERT_X(app, "Dispatch", "the main queue needs a QCoreApplication");
    return app;
}

} // namespace

void mainAsync(std::function<void()> work)
{
    QMetaObject::invokeMethod(mainQueueContext(), std::move(work), Qt::QueuedConnection);
}

void mainAfter(std::chrono::milliseconds delay, std::function<void()> work)
{
    // QTimer needs the main thread's event loop; hop there first when called from elsewhere.
    auto arm = [delay, work = std::move(work)]() mutable {
        QTimer::singleShot(delay, mainQueueContext(), std::move(work));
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
