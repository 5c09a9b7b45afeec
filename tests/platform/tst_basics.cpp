/*
 * Exercises the platform layer's small services against the real event loop and kernel: posting
 * closures to the main thread from other threads, a delayed post, background work with a
 * completion on the main thread, the file-backed key-value store, a clock that can be frozen and
 * moved, and the nice value and scheduler slice that a thread quality sets. Posted work is checked
 * through QTRY macros, which spin the main event loop until their condition holds. Thread quality
 * is read back from the kernel through getpriority on the thread id and through
 * /proc/thread-self/sched. The clock test changes process-wide state and ends with release() to
 * return to wall time.
 */
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/ThreadQuality.h"
#include "platform/UserDefaults.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace tarvex;

class TestBasics : public QObject
{
    Q_OBJECT

private slots:
    void mainQueueKeepsOrderAcrossThreads();
    void mainAfterWaitsForItsDelay();
    void backgroundThenMainCompletion();
    void userDefaultsKinds();
    void userDefaultsSurviveANewInstance();
    void standardDefaultsStayInTheTestHome();
    void clockCanBeStoppedAndAdvanced();
    void threadQualityCountsFromTheProcess();
    void onlyTheMainThreadTakesShortTurns();
};

void TestBasics::mainQueueKeepsOrderAcrossThreads()
{
    // Touched only by the posted closures, which the check inside each one requires to run on the
    // main thread, so no lock is needed.
    QVector<int> order;
    QThread *worker = QThread::create([&] {
        for (int i = 0; i < 1000; ++i)
            Dispatch::mainAsync([&order, i] {
                QVERIFY(Dispatch::isMainThread());
                order << i;
            });
    });
    worker->start();
    // All 1000 posts are queued once the worker has finished, and the main thread has not yet
    // returned to its event loop.
    QVERIFY(worker->wait(5000));
    delete worker;
    QVERIFY(order.isEmpty()); // nothing runs before the main loop gets to it
    // Spins the event loop until every post has run; the loop below then proves they ran in the
    // order one thread queued them.
    QTRY_COMPARE(order.size(), 1000);
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(order[i], i);
}

void TestBasics::mainAfterWaitsForItsDelay()
{
    QElapsedTimer timer;
    timer.start();
    // -1 means the delayed closure has not run yet.
    qint64 ranAfter = -1;
    std::atomic<bool> armed {false};
    QThread *worker = QThread::create([&] {
        Dispatch::mainAfter(std::chrono::milliseconds(100), [&] { ranAfter = timer.elapsed(); });
        armed = true;
    });
    worker->start();
    QVERIFY(worker->wait(5000));
    delete worker;
    QTRY_VERIFY(ranAfter >= 0);
    // 95 rather than 100 leaves 5 ms of slack below the requested delay for timer granularity.
    QVERIFY(ranAfter >= 95);
}

void TestBasics::backgroundThenMainCompletion()
{
    // Atomic because it is written on the background thread and read here; completionThread is
    // written by the completion, which the next checks require to run on this thread.
    std::atomic<QThread *> workThread {nullptr};
    QThread *completionThread = nullptr;
    Dispatch::background(
        [&] { workThread = QThread::currentThread(); }, [&] { completionThread = QThread::currentThread(); });
    QTRY_VERIFY(completionThread != nullptr);
    QCOMPARE(completionThread, QThread::currentThread());
    QVERIFY(workThread.load() != QThread::currentThread());
}

void TestBasics::userDefaultsKinds()
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("d.conf")));
    QVERIFY(!defaults.hasValue(QStringLiteral("frameworkOnboarding")));
    // A key never set gives an invalid QVariant rather than a default value.
    QVERIFY(!defaults.value(QStringLiteral("frameworkOnboarding")).isValid());

    defaults.setBool(QStringLiteral("frameworkOnboarding"), true);
    QVERIFY(defaults.hasValue(QStringLiteral("frameworkOnboarding")));
    QCOMPARE(defaults.boolForKey(QStringLiteral("frameworkOnboarding")), true);

    // The 123 ms part checks that a date round-trips to the millisecond.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    defaults.setDate(QStringLiteral("kFrameworkExtractionDateKey"), when);
    QCOMPARE(defaults.dateForKey(QStringLiteral("kFrameworkExtractionDateKey")), when);
    QVERIFY(!defaults.dateForKey(QStringLiteral("missing")).isValid());

    // Entries containing commas must come back as the same two entries.
    const QStringList frames = {QStringLiteral("0, 0, 300, 500"), QStringLiteral("301, 0, 500, 500")};
    defaults.setStringList(QStringLiteral("NSSplitView Subview Frames main"), frames);
    QCOMPARE(defaults.stringListForKey(QStringLiteral("NSSplitView Subview Frames main")), frames);

    defaults.remove(QStringLiteral("frameworkOnboarding"));
    QVERIFY(!defaults.hasValue(QStringLiteral("frameworkOnboarding")));
}

void TestBasics::userDefaultsSurviveANewInstance()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("d.conf"));
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000456, Qt::UTC);
    {
        UserDefaults defaults(file);
        defaults.setBool(QStringLiteral("moveToApplicationsFolderAlertSuppress"), true);
        defaults.setDate(QStringLiteral("kFrameworkExtractionDateKey"), when);
        defaults.setStringList(QStringLiteral("list"), {QStringLiteral("one")});
    }
    UserDefaults again(file);
    QCOMPARE(again.boolForKey(QStringLiteral("moveToApplicationsFolderAlertSuppress")), true);
    QCOMPARE(again.dateForKey(QStringLiteral("kFrameworkExtractionDateKey")), when);
    QCOMPARE(again.stringListForKey(QStringLiteral("list")), QStringList {QStringLiteral("one")});
}

void TestBasics::standardDefaultsStayInTheTestHome()
{
    const QString file = UserDefaults::standard().fileName();
    // The file name is printed on failure, to show where the standard store ended up.
    QVERIFY2(file.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")), qPrintable(file));
    QVERIFY(file.endsWith(QStringLiteral("Tarvex/Tarvex.conf")));
}

void TestBasics::clockCanBeStoppedAndAdvanced()
{
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1000000, Qt::UTC);
    Clock::setFixed(start);
    QCOMPARE(Clock::now(), start);
    // From 1,000,000 ms this gives 1,006,900 ms: the difference is exactly 6900.
    Clock::advance(6900);
    QCOMPARE(Clock::now().toMSecsSinceEpoch() - start.toMSecsSinceEpoch(), qint64(6900));
    Clock::release();
    // After release the clock follows wall time again, to within a second.
    QVERIFY(qAbs(Clock::now().toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()) < 1000);
}

// A pool thread is often started by another pool thread, and starts with the priority of the thread
// that made it: asking for a quality gives the same priority wherever the thread came from.
void TestBasics::threadQualityCountsFromTheProcess()
{
    // On Linux, getpriority with PRIO_PROCESS and a thread id gives that one thread's nice value.
    const auto niceOfThisThread = [] { return ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid))); };
    // The main thread's nice value, from which every quality is counted.
    const int process = niceOfThisThread();
    int outer = 0;
    int innerUtility = 0;
    int innerInteractive = 0;
    QThread *first = QThread::create([&] {
        setCurrentThreadQuality(ThreadQuality::Utility);
        outer = niceOfThisThread();
        QThread *second = QThread::create([&] {
            setCurrentThreadQuality(ThreadQuality::Utility);
            innerUtility = niceOfThisThread();
            setCurrentThreadQuality(ThreadQuality::UserInteractive);
            innerInteractive = niceOfThisThread();
        });
        second->start();
        second->wait();
        delete second;
    });
    first->start();
    QVERIFY(first->wait(30000));
    delete first;
    // Utility never makes a thread more favoured than the process; it may equal it at nice 19.
    QVERIFY(outer >= process);
    // The inner thread starts with the outer thread's nice value, yet asking for Utility again
    // must give the same value, not a step further down.
    QCOMPARE(innerUtility, outer);
    // Raising a thread back takes a right that an ordinary user may lack (root, or RLIMIT_NICE); without
    // it the thread stays where it was.
    rlimit limit = {};
    const bool mayRaise
        = ::geteuid() == 0 || (::getrlimit(RLIMIT_NICE, &limit) == 0 && 20 - int(limit.rlim_cur) <= process);
    QCOMPARE(innerInteractive, mayRaise ? process : outer);
}

// The kernel's slice for the calling thread, or -1 where it does not say (no scheduler statistics).
static qint64 sliceOfThisThread()
{
    // Returns -1 when the file cannot be opened or has no se.slice line; a line such as "se.slice
    // : 3000000" gives 3000000.
    QFile file(QStringLiteral("/proc/thread-self/sched"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("se.slice"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return -1;
}

// The main thread's quicker turns are its own: a thread it starts, a decoding thread among them, runs
// with the kernel's slice, and a thread that was interactive and turns to utility work gives them up.
void TestBasics::onlyTheMainThreadTakesShortTurns()
{
    // Each stays -1 if its thread never reads it.
    qint64 kernels = -1;
    qint64 interactive = -1;
    qint64 started = -1;
    qint64 startedUtility = -1;
    qint64 backToUtility = -1;
    QThread *main = QThread::create([&] {
        kernels = sliceOfThisThread();
        setCurrentThreadQuality(ThreadQuality::UserInteractive);
        interactive = sliceOfThisThread();
        QThread *second = QThread::create([&] {
            started = sliceOfThisThread();
            setCurrentThreadQuality(ThreadQuality::Utility);
            startedUtility = sliceOfThisThread();
        });
        second->start();
        second->wait();
        delete second;
        setCurrentThreadQuality(ThreadQuality::Utility);
        backToUtility = sliceOfThisThread();
    });
    main->start();
    QVERIFY(main->wait(30000));
    delete main;
    // Skipped when no slice can be read (0 or -1) or asking for UserInteractive left it unchanged.
    if (kernels <= 0 || interactive == kernels)
        QSKIP("this kernel gives no thread a slice of its own (before Linux 6.12)");
    QVERIFY2(interactive < kernels, qPrintable(QStringLiteral("%1 against %2").arg(interactive).arg(kernels)));
    // The child starts with the kernel's slice, not its parent's shorter one, and Utility keeps it
    // there.
    QCOMPARE(started, kernels);
    QCOMPARE(startedUtility, kernels);
    // Turning to Utility gives the shorter slice back.
    QCOMPARE(backToUtility, kernels);
}

TARVEX_TEST_GUILESS_MAIN(TestBasics)
#include "tst_basics.moc"
