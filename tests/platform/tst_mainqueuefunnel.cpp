#include "platform/Dispatch.h"
#include "platform/MainQueueFunnel.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

using namespace tarvex;

namespace {

// A model of the credit between one account's sender and the main thread, for an exhaustive search of
// how their steps interleave. Each step is one operation of MainQueueFunnel.cpp on a shared atomic,
// one section under the funnel's mutex, or one post to the main queue; what a thread does with its own
// variables goes with the step before it. Every atomic is sequentially consistent, so each run of the two threads is
// one interleaving of these steps, and the search below goes through them all.
namespace credit {

enum class Fault {
    None, // the funnel as it is
    NoSecondLook, // mayHandOver() without the second load of m_inFlight after arming the wake-up
    ResumeOnLoad, // ran() resumes on m_waiting.load() alone, without the exchange that takes the wake-up
};

// The sender: one device connection's turns with an AccountScope alive, each asking mayHandOver()
// before it hands a piece of work to async(); a refusal ends the turn, and only the account's wake-up
// starts the next.
enum Sender : quint8 {
    NoTurn, // between turns
    Ask, // mayHandOver(): m_inFlight.load() < m_limit
    PassOnBeforeArming, // mayHandOver(): t_scope->handOver(), the locked part of MainQueueFunnel::handOver()
    PostBeforeArming, // ... and its postDrain()
    Arm, // mayHandOver(): m_waiting.store(true)
    SecondLook, // mayHandOver(): m_inFlight.load() >= m_limit
    TakeBack, // mayHandOver(): m_waiting.exchange(false)
    Add, // async(): m_inFlight.fetch_add(1), and the piece into the scope's batch
    PassOnAfterAdd, // async(): scope->handOver() once the batch holds as much as is in flight beside it
    PostAfterAdd,
    PassOnAtEnd, // ~AccountScope(): handOver() of what is left
    PostAtEnd,
    Done, // every piece made and passed on
};

// The main thread.
enum Main : quint8 {
    Idle, // the event loop, no drain() running
    Take, // drain(): takeRun(), under the mutex, once the run taken before is used up
    Slice, // drain(): the slice check: go on, or postDrain() and return
    Run, // drain(): the piece of work runs
    Subtract, // ran(): m_inFlight.fetch_sub(1)
    LoadWaiting, // ran(): m_waiting.load()
    Exchange, // ran(): m_waiting.exchange(false), then m_resume()
};

constexpr size_t RunLength = 16; // as MainQueueFunnel.cpp takes a run

struct State
{
    // Shared: the account's atomics, what the mutex guards, the main queue.
    quint8 inFlight = 0; // Account::m_inFlight
    bool waiting = false; // Account::m_waiting
    bool scheduled = false; // MainQueueFunnel::m_scheduled
    std::vector<quint8> lane; // the account's lane: pieces passed on and not yet taken
    quint8 posted = 0; // drain() calls queued on the main queue
    bool restart = false; // a turn queued by the wake-up (the connection's startTurn())

    Sender sender = Ask;
    quint8 made = 0; // pieces made so far, numbered in order
    std::vector<quint8> batch; // AccountScope::m_batch
    bool post = false; // scheduleDrain()'s answer, for the post after the lock

    Main main = Idle;
    std::vector<quint8> running; // m_running
    quint8 next = 0; // m_runningNext
    quint8 ran = 0; // pieces run so far

    std::string key() const
    {
        std::string k {char(inFlight), char(waiting), char(scheduled), char(posted), char(restart), char(sender),
            char(made), char(post), char(main), char(next), char(ran), char(lane.size()), char(batch.size()),
            char(running.size())};
        k.append(lane.begin(), lane.end());
        k.append(batch.begin(), batch.end());
        k.append(running.begin(), running.end());
        return k;
    }
};

struct Outcome
{
    QString violation; // the first fault found, with the steps that lead to it
    int states = 0;
    bool tookBack = false; // a sender took its own wake-up back (the main thread ran between two loads)
    bool resumed = false; // a refused sender was woken
};

class Search
{
public:
    Search(int credit, int items, Fault fault)
        : m_credit(quint8(credit))
        , m_items(quint8(items))
        , m_fault(fault)
    { }

    Outcome run()
    {
        std::unordered_set<std::string> seen;
        std::vector<std::pair<State, QString>> stack {{State {}, QString()}};
        seen.insert(stack.back().first.key());
        while (!stack.empty() && m_outcome.violation.isEmpty()) {
            auto [state, path] = std::move(stack.back());
            stack.pop_back();
            ++m_outcome.states;
            m_path = path;
            check(state);
            std::vector<std::pair<State, QString>> next;
            senderSteps(state, next);
            mainSteps(state, next);
            if (next.empty())
                checkEnd(state);
            for (auto &[successor, step] : next) {
                if (seen.insert(successor.key()).second)
                    stack.emplace_back(std::move(successor), path + QLatin1Char(' ') + step);
            }
        }
        return m_outcome;
    }

private:
    void fail(const QString &what)
    {
        if (m_outcome.violation.isEmpty())
            m_outcome.violation = what + QStringLiteral(", after:") + m_path;
    }

    // MainQueueFunnel::handOver(): the batch joins the lane and the drain is scheduled, under the mutex.
    static void passOn(State &s)
    {
        s.lane.insert(s.lane.end(), s.batch.begin(), s.batch.end());
        s.batch.clear();
        s.post = !s.scheduled;
        s.scheduled = true;
    }

    // Where the sender goes once a piece is made and passed on as far as it goes.
    void nextPiece(State &s) const
    {
        if (s.made < m_items)
            s.sender = Ask;
        else
            s.sender = s.batch.empty() ? Done : PassOnAtEnd;
    }

    void refuse(State &s)
    {
        // What the turn collected went on before arming, so ending the turn passes nothing on.
        if (!s.batch.empty())
            fail(QStringLiteral("a refused turn still holds work"));
        s.sender = NoTurn;
    }

    void senderSteps(const State &s, std::vector<std::pair<State, QString>> &out)
    {
        State t = s;
        QString step;
        switch (s.sender) {
        case NoTurn:
            if (!s.restart)
                return;
            t.restart = false;
            t.sender = Ask;
            step = QStringLiteral("turn");
            break;
        case Ask:
            if (s.inFlight < m_credit)
                t.sender = Add;
            else
                t.sender = s.batch.empty() ? Arm : PassOnBeforeArming;
            step = QStringLiteral("ask");
            break;
        case PassOnBeforeArming:
            passOn(t);
            t.sender = t.post ? PostBeforeArming : Arm;
            step = QStringLiteral("pass-on");
            break;
        case PostBeforeArming:
            ++t.posted;
            t.sender = Arm;
            step = QStringLiteral("post");
            break;
        case Arm:
            t.waiting = true;
            if (m_fault == Fault::NoSecondLook)
                refuse(t);
            else
                t.sender = SecondLook;
            step = QStringLiteral("arm");
            break;
        case SecondLook:
            if (s.inFlight >= m_credit)
                refuse(t);
            else
                t.sender = TakeBack;
            step = QStringLiteral("look-again");
            break;
        case TakeBack:
            t.waiting = false;
            if (s.waiting) {
                m_outcome.tookBack = true;
                t.sender = Add;
            } else {
                refuse(t);
            }
            step = QStringLiteral("take-back");
            break;
        case Add: {
            if (s.restart)
                fail(QStringLiteral("two turns of one sender at once"));
            const quint8 inFlight = ++t.inFlight;
            t.batch.push_back(t.made++);
            const size_t collected = t.batch.size();
            if (collected >= size_t(inFlight) - collected)
                t.sender = PassOnAfterAdd;
            else
                nextPiece(t);
            step = QStringLiteral("add");
            break;
        }
        case PassOnAfterAdd:
            passOn(t);
            if (t.post)
                t.sender = PostAfterAdd;
            else
                nextPiece(t);
            step = QStringLiteral("pass-on");
            break;
        case PostAfterAdd:
            ++t.posted;
            nextPiece(t);
            step = QStringLiteral("post");
            break;
        case PassOnAtEnd:
            passOn(t);
            t.sender = t.post ? PostAtEnd : Done;
            step = QStringLiteral("pass-on");
            break;
        case PostAtEnd:
            ++t.posted;
            t.sender = Done;
            step = QStringLiteral("post");
            break;
        case Done:
            return;
        }
        out.emplace_back(std::move(t), QStringLiteral("sender:") + step);
    }

    void mainSteps(const State &s, std::vector<std::pair<State, QString>> &out)
    {
        State t = s;
        QString step;
        switch (s.main) {
        case Idle:
            if (s.posted == 0)
                return;
            --t.posted;
            loop(t); // a run that an earlier drain left goes on
            step = QStringLiteral("drain");
            break;
        case Take:
            t.running.clear();
            t.next = 0;
            if (s.lane.empty()) {
                t.scheduled = false;
                t.main = Idle;
            } else {
                const size_t take = std::min(RunLength, s.lane.size());
                t.running.assign(s.lane.begin(), s.lane.begin() + std::ptrdiff_t(take));
                t.lane.erase(t.lane.begin(), t.lane.begin() + std::ptrdiff_t(take));
                t.main = Slice;
            }
            step = QStringLiteral("take-run");
            break;
        case Slice: {
            // The slice ran out: postDrain() and give the event loop back.
            State yield = s;
            ++yield.posted;
            yield.main = Idle;
            out.emplace_back(std::move(yield), QStringLiteral("main:yield"));
            t.main = Run;
            step = QStringLiteral("go-on");
            break;
        }
        case Run: {
            const quint8 piece = t.running[t.next++];
            if (piece != s.ran)
                fail(QStringLiteral("piece %1 ran where piece %2 was due").arg(piece).arg(s.ran));
            ++t.ran;
            t.main = Subtract;
            step = QStringLiteral("run");
            break;
        }
        case Subtract: {
            const quint8 left = --t.inFlight;
            if (left <= m_credit / 2)
                t.main = LoadWaiting;
            else
                loop(t);
            step = QStringLiteral("ran");
            break;
        }
        case LoadWaiting:
            if (!s.waiting)
                loop(t);
            else if (m_fault == Fault::ResumeOnLoad)
                resume(t);
            else
                t.main = Exchange;
            step = QStringLiteral("load-waiting");
            break;
        case Exchange:
            t.waiting = false;
            if (s.waiting)
                resume(t);
            else
                loop(t);
            step = QStringLiteral("take-wake-up");
            break;
        }
        out.emplace_back(std::move(t), QStringLiteral("main:") + step);
    }

    void resume(State &t)
    {
        if (t.restart)
            fail(QStringLiteral("a sender woken twice"));
        t.restart = true;
        m_outcome.resumed = true;
        loop(t);
    }

    // The top of drain()'s loop: take a run when this one is used up, else the slice check.
    static void loop(State &t) { t.main = t.next < t.running.size() ? Slice : Take; }

    // Holds in every state.
    void check(const State &s)
    {
        if (s.inFlight > m_credit)
            fail(QStringLiteral("%1 pieces in flight on a credit of %2").arg(s.inFlight).arg(m_credit));
        if (s.inFlight != s.made - s.ran + (s.main == Subtract ? 1 : 0))
            fail(QStringLiteral("the count in flight is not what was made and has not run"));
        if (!s.lane.empty() && !s.scheduled)
            fail(QStringLiteral("work passed on with no drain scheduled"));
        const bool posting = s.sender == PostBeforeArming || s.sender == PostAfterAdd || s.sender == PostAtEnd;
        if (s.scheduled && s.posted == 0 && s.main == Idle && !posting)
            fail(QStringLiteral("a drain scheduled that nothing will run"));
        if (s.sender == NoTurn && !s.restart && !s.waiting)
            fail(QStringLiteral("a paused sender with no wake-up armed"));
    }

    // A state in which neither thread can take a step.
    void checkEnd(const State &s)
    {
        if (s.sender != Done)
            fail(QStringLiteral("the sender is left paused with %1 of %2 pieces made, %3 in flight on a credit of %4")
                     .arg(s.made)
                     .arg(m_items)
                     .arg(s.inFlight)
                     .arg(m_credit));
        else if (s.ran != m_items || !s.lane.empty() || s.inFlight != 0)
            fail(QStringLiteral("%1 of %2 pieces ran").arg(s.ran).arg(m_items));
        else if (s.scheduled)
            fail(QStringLiteral("the funnel still counts a drain as scheduled"));
    }

    const quint8 m_credit;
    const quint8 m_items;
    const Fault m_fault;
    Outcome m_outcome;
    QString m_path;
};

} // namespace credit

} // namespace

namespace {

// Work handed over before the application object exists, when no drain can be queued yet.
struct BeforeTheApplication
{
    MainQueueFunnel funnel;
    std::vector<int> ran; // main thread: loose work as 0, 1, ...; the account's as 100, 101, ...
    int resumed = 0;
    std::shared_ptr<MainQueueFunnel::Account> account
        = std::make_shared<MainQueueFunnel::Account>(2, [this] { ++resumed; });
    bool refused = false;

    static BeforeTheApplication &instance()
    {
        static BeforeTheApplication early;
        return early;
    }
    void handOver()
    {
        funnel.async([this] { ran.push_back(0); });
        {
            MainQueueFunnel::AccountScope scope(account.get());
            for (int i = 0; account->mayHandOver(); ++i)
                funnel.async([this, i] { ran.push_back(100 + i); });
            refused = true;
        }
        funnel.async([this] { ran.push_back(1); });
    }
};

} // namespace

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
    void workFromBeforeTheApplicationRunsOnceThereIsOne();
    void workThatSpinsAnEventLoopHoldsTheRestBack();
    void manySendersKeepTheirOrderAsTheTurnsGrow();
    void theCreditHoldsInEveryInterleaving_data();
    void theCreditHoldsInEveryInterleaving();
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
    int ticksDuringFlood = 0;
    int doneAtFirstTick = -1;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] {
        if (ticks++ == 0)
            doneAtFirstTick = done;
        if (done < 5000)
            ++ticksDuringFlood;
    });
    timer.start(1);
    QTRY_COMPARE(done, 5000);
    QVERIFY(ticks > 1);
    QVERIFY2(doneAtFirstTick < 5000, "the timer only ran after the whole flood");
    // Not only once: a timer that has fired keeps its turn between the drain's slices (about 25 here).
    QVERIFY2(ticksDuringFlood >= 5, QByteArray::number(ticksDuringFlood).constData());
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

// main() handed work over before it made the application object: those drains were dropped, and
// the funnel must not go on counting one as scheduled. The next hand-over drains it all.
void TestMainQueueFunnel::workFromBeforeTheApplicationRunsOnceThereIsOne()
{
    BeforeTheApplication &early = BeforeTheApplication::instance();
    QVERIFY(early.refused);
    QCoreApplication::processEvents();
    QVERIFY(early.ran.empty());
    early.funnel.async([&early] { early.ran.push_back(2); });
    QTRY_COMPARE(early.ran.size(), size_t(5));
    QCOMPARE(early.ran, (std::vector<int> {0, 1, 2, 100, 101}));
    QCOMPARE(early.resumed, 1);
    QCOMPARE(early.funnel.pendingCount(), size_t(0));
}

// A piece of work that opens a modal dialog: the main queue's other work runs in its event loop, the
// funnel's next pieces (loose or an account's) only once it has returned, and in order.
void TestMainQueueFunnel::workThatSpinsAnEventLoopHoldsTheRestBack()
{
    MainQueueFunnel funnel;
    auto account = std::make_shared<MainQueueFunnel::Account>(100, [] {});
    std::vector<QString> order;
    funnel.async([&] {
        order.push_back(QStringLiteral("modal"));
        QEventLoop loop;
        Dispatch::mainAsync([&] {
            order.push_back(QStringLiteral("main queue"));
            loop.quit();
        });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit); // only if the line above never runs
        loop.exec();
        order.push_back(QStringLiteral("modal closed"));
    });
    funnel.async([&] { order.push_back(QStringLiteral("loose")); });
    QThread *sender = QThread::create([&] {
        MainQueueFunnel::AccountScope scope(account.get());
        funnel.async([&] { order.push_back(QStringLiteral("account")); });
    });
    sender->start();
    QVERIFY(sender->wait(30000));
    delete sender;
    QTRY_COMPARE(funnel.pendingCount(), size_t(0));
    QCOMPARE(order,
        (std::vector<QString> {QStringLiteral("modal"), QStringLiteral("main queue"), QStringLiteral("modal closed"),
            QStringLiteral("loose"), QStringLiteral("account")}));
    // The funnel goes on as before.
    bool after = false;
    funnel.async([&after] { after = true; });
    QTRY_VERIFY(after);
}

// More senders than the lists first make room for. The first sender's first piece holds the main
// thread until a second wave of senders has handed over, by which time the queue of turns has moved on
// from its start: it grows while it has wrapped around. Every piece runs once, each sender's in order.
void TestMainQueueFunnel::manySendersKeepTheirOrderAsTheTurnsGrow()
{
    MainQueueFunnel funnel;
    constexpr int FirstWave = 10;
    constexpr int Senders = 210;
    constexpr int Pieces = 40; // more than a turn, so that turns go round again
    std::vector<std::shared_ptr<MainQueueFunnel::Account>> accounts;
    for (int s = 0; s < Senders; ++s)
        accounts.push_back(std::make_shared<MainQueueFunnel::Account>(1000, [] {}));
    std::vector<std::vector<int>> seen(Senders);
    std::atomic<bool> holding {false};
    std::atomic<bool> secondWaveIn {false};
    const auto wave = [&](int first, int last) {
        return QThread::create([&, first, last] {
            QElapsedTimer waited;
            waited.start();
            while (first > 0 && !holding && waited.elapsed() < 30000)
                QThread::yieldCurrentThread();
            for (int s = first; s < last; ++s) {
                MainQueueFunnel::AccountScope scope(accounts[size_t(s)].get());
                for (int i = 0; i < Pieces; ++i) {
                    funnel.async([&seen, &holding, &secondWaveIn, s, i] {
                        if (s == 0 && i == 0) {
                            holding = true;
                            QElapsedTimer waited;
                            waited.start();
                            while (!secondWaveIn && waited.elapsed() < 30000)
                                QThread::yieldCurrentThread();
                        }
                        seen[size_t(s)].push_back(i);
                    });
                }
            }
            if (first > 0)
                secondWaveIn = true;
        });
    };
    QThread *first = wave(0, FirstWave);
    first->start();
    QVERIFY(first->wait(30000));
    delete first;
    QThread *second = wave(FirstWave, Senders);
    second->start();
    QTRY_VERIFY_WITH_TIMEOUT(secondWaveIn, 30000);
    QVERIFY(second->wait(30000));
    delete second;
    QTRY_COMPARE_WITH_TIMEOUT(funnel.pendingCount(), size_t(0), 30000);
    for (int s = 0; s < Senders; ++s) {
        QCOMPARE(int(seen[size_t(s)].size()), Pieces);
        for (int i = 0; i < Pieces; ++i)
            QCOMPARE(seen[size_t(s)][size_t(i)], i);
    }
}

void TestMainQueueFunnel::theCreditHoldsInEveryInterleaving_data()
{
    QTest::addColumn<int>("credit");
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("fault");
    QTest::newRow("credit 1, 3 pieces") << 1 << 3 << int(credit::Fault::None);
    QTest::newRow("credit 2, 2 pieces") << 2 << 2 << int(credit::Fault::None);
    QTest::newRow("credit 2, 3 pieces") << 2 << 3 << int(credit::Fault::None);
    QTest::newRow("credit 3, 4 pieces") << 3 << 4 << int(credit::Fault::None);
    QTest::newRow("credit 4, 9 pieces") << 4 << 9 << int(credit::Fault::None);
    // The search finds what goes wrong without either half of the handshake.
    QTest::newRow("without the second look, credit 2") << 2 << 3 << int(credit::Fault::NoSecondLook);
    QTest::newRow("resuming on a load, credit 2") << 2 << 3 << int(credit::Fault::ResumeOnLoad);
}

// Every interleaving of one sender's steps with the main thread's, over the model above: no piece is
// lost or run twice, the pieces run in the order they were made, the count in flight never passes the
// credit, a paused sender is always woken, and no drain is left unqueued while work waits.
void TestMainQueueFunnel::theCreditHoldsInEveryInterleaving()
{
    QFETCH(int, credit);
    QFETCH(int, items);
    QFETCH(int, fault);
    const credit::Outcome outcome = credit::Search(credit, items, credit::Fault(fault)).run();
    if (credit::Fault(fault) != credit::Fault::None) {
        QVERIFY2(!outcome.violation.isEmpty(), "the search missed a broken handshake");
        return;
    }
    QVERIFY2(outcome.violation.isEmpty(), qPrintable(outcome.violation));
    if (items > credit) {
        // The races that the handshake is there for were met.
        QVERIFY(outcome.tookBack);
        QVERIFY(outcome.resumed);
    }
}

int main(int argc, char **argv)
{
    tarvex::test::prepareEnvironment();
    BeforeTheApplication::instance().handOver();
    QCoreApplication app(argc, argv);
    TestMainQueueFunnel test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainqueuefunnel.moc"
