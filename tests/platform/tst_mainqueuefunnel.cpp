#include "platform/Dispatch.h"
#include "platform/MainQueueFunnel.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using namespace tarvex;

class TestMainQueueFunnel : public QObject
{
    Q_OBJECT

private slots:
    void keepsEachThreadsOrderOnTheMainThread();
    void givesTheEventLoopBackUnderAFlood();
    void anAccountBoundsWhatIsInFlight();
    void aSenderMovingBetweenThreadsKeepsItsOrder();
    void aQuietAccountWaitsOneTurnBehindABatch();
    void workOfEverySizeRunsOnceAndLetsGoOfWhatItHolds();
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

// A device connection's pattern: turns on a pool, each in a scope, asking for credit before each piece,
// queued again after a few pieces, and restarted by the account's wake-up after a refusal. Whichever
// thread a turn runs on, the main thread sees the pieces in the order they were made.
void TestMainQueueFunnel::aSenderMovingBetweenThreadsKeepsItsOrder()
{
    MainQueueFunnel funnel;
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    constexpr int Senders = 3;
    constexpr int PerSender = 20000;
    struct Sender
    {
        std::shared_ptr<MainQueueFunnel::Account> account;
        std::function<void()> turn;
        int made = 0; // turns of one sender never overlap
        std::vector<int> seen; // main thread
    };
    std::vector<Sender> senders(Senders);
    std::atomic<int> refusals {0};
    for (Sender &sender : senders) {
        sender.account = std::make_shared<MainQueueFunnel::Account>(8, [&pool, &sender] { pool.start(sender.turn); });
        sender.turn = [&funnel, &pool, &sender, &refusals] {
            MainQueueFunnel::AccountScope scope(sender.account.get());
            for (int piece = 0; sender.made < PerSender; ++piece) {
                if (piece == 5) {
                    scope.handOver();
                    pool.start(sender.turn);
                    return;
                }
                if (!sender.account->mayHandOver()) {
                    ++refusals;
                    return;
                }
                const int index = sender.made++;
                funnel.async([&sender, index] { sender.seen.push_back(index); });
            }
        };
        pool.start(sender.turn);
    }
    // The main thread runs one piece in ten a little late, so that the credit runs out now and then.
    QTimer slow;
    connect(&slow, &QTimer::timeout, this, [] {
        QElapsedTimer busy;
        busy.start();
        while (busy.nsecsElapsed() < 200000) { }
    });
    slow.start(1);
    for (const Sender &sender : senders)
        QTRY_COMPARE_WITH_TIMEOUT(int(sender.seen.size()), PerSender, 60000);
    slow.stop();
    QVERIFY(pool.waitForDone(10000));
    for (const Sender &sender : senders) {
        for (int i = 0; i < PerSender; ++i)
            QCOMPARE(sender.seen[size_t(i)], i);
        QCOMPARE(sender.account->inFlight(), size_t(0));
    }
    QVERIFY2(refusals > 0, "the credit never ran out: the restart path was not exercised");
    QCOMPARE(funnel.pendingCount(), size_t(0));
}

// A flooding sender hands over batches while the main thread is busy, some bigger than a turn; a quiet
// one's single piece, handed over after them, runs once the flood's current turn is over, not after the
// flood's whole backlog.
void TestMainQueueFunnel::aQuietAccountWaitsOneTurnBehindABatch()
{
    MainQueueFunnel funnel;
    auto flood = std::make_shared<MainQueueFunnel::Account>(1000, [] {});
    auto quiet = std::make_shared<MainQueueFunnel::Account>(1000, [] {});
    std::vector<int> order; // main thread: flood pieces as 0..n-1, the quiet one as -1
    QThread *sender = QThread::create([&] {
        {
            MainQueueFunnel::AccountScope scope(flood.get());
            for (int i = 0; i < 100; ++i) {
                funnel.async([&order, i] { order.push_back(i); });
                if (i % 32 == 31)
                    scope.handOver();
            }
        }
        MainQueueFunnel::AccountScope scope(quiet.get());
        funnel.async([&order] { order.push_back(-1); });
    });
    sender->start();
    QVERIFY(sender->wait(30000));
    delete sender;
    QTRY_COMPARE(int(order.size()), 101);
    const auto quietAt = std::find(order.begin(), order.end(), -1) - order.begin();
    QVERIFY2(quietAt <= 16, QByteArray::number(qlonglong(quietAt)).constData());
    order.erase(order.begin() + quietAt);
    for (int i = 0; i < 100; ++i)
        QCOMPARE(order[size_t(i)], i);
}

void TestMainQueueFunnel::workOfEverySizeRunsOnceAndLetsGoOfWhatItHolds()
{
    MainQueueFunnel funnel;
    auto held = std::make_shared<int>(0);
    struct Big
    {
        std::shared_ptr<int> held;
        char padding[200] = {};
    };
    std::vector<int> ran;
    auto account = std::make_shared<MainQueueFunnel::Account>(100, [] {});
    QThread *sender = QThread::create([&] {
        MainQueueFunnel::AccountScope scope(account.get());
        funnel.async([&ran, held] { ran.push_back(1); }); // kept inline
        funnel.async([&ran, big = Big {held}] { ran.push_back(big.padding[0] + 2); }); // on the heap
        funnel.async(std::function<void()>([&ran, held] { ran.push_back(3); }));
        funnel.async(std::function<void()>()); // nothing to run
        auto owned = std::make_unique<int>(4);
        funnel.async([&ran, owned = std::move(owned)] { ran.push_back(*owned); }); // move-only
    });
    sender->start();
    QVERIFY(sender->wait(30000));
    delete sender;
    QTRY_COMPARE(funnel.pendingCount(), size_t(0));
    QCOMPARE(ran, (std::vector<int> {1, 2, 3, 4}));
    QCOMPARE(held.use_count(), 1L);
    QCOMPARE(account->inFlight(), size_t(0));
}

TARVEX_TEST_GUILESS_MAIN(TestMainQueueFunnel)
#include "tst_mainqueuefunnel.moc"
