#include "platform/Dispatch.h"
#include "platform/MainQueueFunnel.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <vector>

using namespace tarvex;

class TestMainQueueFunnel : public QObject
{
    Q_OBJECT

private slots:
    void keepsEachThreadsOrderOnTheMainThread();
    void givesTheEventLoopBackUnderAFlood();
    void anAccountBoundsWhatIsInFlight();
};

void TestMainQueueFunnel::keepsEachThreadsOrderOnTheMainThread()
{
    MainQueueFunnel funnel;
    constexpr int Threads = 4;
    constexpr int PerThread = 20000;
    std::vector<std::vector<int>> seen(Threads);
    bool allOnMain = true;
    std::vector<QThread *> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.push_back(QThread::create([&, t] {
            for (int i = 0; i < PerThread; ++i)
                funnel.async([&, t, i] {
                    allOnMain = allOnMain && Dispatch::isMainThread();
                    seen[size_t(t)].push_back(i);
                });
        }));
        workers.back()->start();
    }
    for (QThread *worker : workers) {
        QVERIFY(worker->wait(10000));
        delete worker;
    }
    QTRY_COMPARE(funnel.pendingCount(), size_t(0));
    QVERIFY(allOnMain);
    for (const auto &list : seen) {
        QCOMPARE(int(list.size()), PerThread);
        for (int i = 0; i < PerThread; ++i)
            QCOMPARE(list[size_t(i)], i);
    }
}

void TestMainQueueFunnel::givesTheEventLoopBackUnderAFlood()
{
    MainQueueFunnel funnel;
    int done = 0;
    for (int i = 0; i < 5000; ++i)
        funnel.async([&done] {
            QElapsedTimer busy;
            busy.start();
            while (busy.nsecsElapsed() < 20000) { }
            ++done;
        }); // about 100 ms of work in all
    int ticks = 0;
    int doneAtFirstTick = -1;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] {
        if (ticks++ == 0)
            doneAtFirstTick = done;
    });
    timer.start(1);
    QTRY_COMPARE(done, 5000);
    QVERIFY(ticks > 1);
    QVERIFY2(doneAtFirstTick < 5000, "the timer only ran after the whole flood");
}

void TestMainQueueFunnel::anAccountBoundsWhatIsInFlight()
{
    MainQueueFunnel funnel;
    std::atomic<int> resumed {0};
    auto account = std::make_shared<MainQueueFunnel::Account>(8, [&resumed] {
        QVERIFY(Dispatch::isMainThread());
        ++resumed;
    });
    int handedOver = 0;
    int ran = 0;
    // A sender on another thread hands over while it may; the main thread is not running meanwhile.
    QThread *sender = QThread::create([&] {
        MainQueueFunnel::AccountScope scope(account.get());
        while (account->mayHandOver()) {
            funnel.async([&ran] { ++ran; });
            ++handedOver;
        }
        funnel.async([] {}); // outside the account's say: still counted
    });
    sender->start();
    QVERIFY(sender->wait(30000));
    delete sender;
    QCOMPARE(handedOver, 8);
    QCOMPARE(account->inFlight(), size_t(9));

    QTRY_COMPARE(funnel.pendingCount(), size_t(0));
    QCOMPARE(ran, 8);
    QCOMPARE(resumed.load(), 1); // once, for the one refusal
    QCOMPARE(account->inFlight(), size_t(0));
    QVERIFY(account->mayHandOver());

    // Work handed over outside a scope counts against no account.
    funnel.async([] {});
    QCOMPARE(account->inFlight(), size_t(0));
    QTRY_COMPARE(funnel.pendingCount(), size_t(0));
}

TARVEX_TEST_GUILESS_MAIN(TestMainQueueFunnel)
#include "tst_mainqueuefunnel.moc"
