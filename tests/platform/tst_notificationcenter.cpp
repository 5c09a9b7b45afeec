/*
 * Tests a notification center that delivers posts to observers matched by name and, optionally, by
 * sender object. Observers are added in two ways. One is a QObject with a member function, dropped
 * by removeObserver or when the object is destroyed. The other is a callback whose movable
 * ObserverToken removes it on remove or destruction. The tests fix the reentrancy rules: a handler
 * may post, remove or add observers; removals take effect at once, while additions wait for the
 * next post. Delivery happens on the posting thread, and both kinds of observer may outlive the
 * center.
 */
#include "platform/NotificationCenter.h"
#include "tests/support/TestMain.h"

#include <QObject>
#include <QThread>

using namespace tarvex;

namespace {

// Member-function observer target; received records each delivered notification name in order.
class Listener : public QObject
{
    Q_OBJECT
public:
    QStringList received;
    void onNotification(const Notification &n) { received << n.name; }
};

} // namespace

class TestNotificationCenter : public QObject
{
    Q_OBJECT

private slots:
    void deliversByNameAndObject_data();
    void deliversByNameAndObject();
    void selectorObserverStopsWhenRemovedOrDestroyed();
    void tokenRemovesOnDestruction();
    void postFromInsideHandler();
    void removalDuringPostIsHonoured();
    void additionDuringPostWaitsForNextPost();
    void deliversOnPostingThread();
    void observersMayOutliveTheirCenter();
};

// Each row gives the name and sender the observer filters on, what is posted, and whether the
// callback runs. An empty observed name matches any name. A null sender filter accepts posts with
// or without a sender. A sender filter rejects posts made without one.
void TestNotificationCenter::deliversByNameAndObject_data()
{
    QTest::addColumn<QString>("observedName");
    QTest::addColumn<bool>("observeSender");
    QTest::addColumn<QString>("postedName");
    QTest::addColumn<bool>("postWithSender");
    QTest::addColumn<bool>("delivered");

    QTest::newRow("same name, any sender") << "A" << false << "A" << false << true;
    QTest::newRow("other name") << "A" << false << "B" << false << false;
    QTest::newRow("any name") << "" << false << "B" << false << true;
    QTest::newRow("sender filter, posted without sender") << "A" << true << "A" << false << false;
    QTest::newRow("sender filter, posted by that sender") << "A" << true << "A" << true << true;
    QTest::newRow("any sender, posted by a sender") << "A" << false << "A" << true << true;
}

void TestNotificationCenter::deliversByNameAndObject()
{
    QFETCH(QString, observedName);
    QFETCH(bool, observeSender);
    QFETCH(QString, postedName);
    QFETCH(bool, postWithSender);
    QFETCH(bool, delivered);

    NotificationCenter center;
    // Only the address of sender matters; it serves as the object identity for filtering.
    int sender = 0;
    QVariantMap seenInfo;
    int calls = 0;
    ObserverToken token
        = center.addObserverForName(observedName, observeSender ? &sender : nullptr, [&](const Notification &n) {
              ++calls;
              seenInfo = n.userInfo;
          });
    // userInfo carries k = 7, so delivered rows also check that the map reaches the handler
    // unchanged.
    center.post(postedName, postWithSender ? &sender : nullptr, {{QStringLiteral("k"), 7}});
    QCOMPARE(calls, delivered ? 1 : 0);
    if (delivered)
        QCOMPARE(seenInfo.value(QStringLiteral("k")).toInt(), 7);
}

void TestNotificationCenter::selectorObserverStopsWhenRemovedOrDestroyed()
{
    NotificationCenter center;
    Listener kept;
    auto *destroyed = new Listener;
    center.addObserver(&kept, &Listener::onNotification, QStringLiteral("A"));
    center.addObserver(destroyed, &Listener::onNotification, QStringLiteral("A"));
    center.post(QStringLiteral("A"));
    QCOMPARE(kept.received, QStringList {QStringLiteral("A")});
    QCOMPARE(destroyed->received.size(), 1);

    // Deleting the listener alone drops its registration, with no removeObserver call, as the
    // count of 1 shows.
    delete destroyed;
    QCOMPARE(center.observerCount(), 1);
    center.removeObserver(&kept);
    center.post(QStringLiteral("A"));
    QCOMPARE(kept.received.size(), 1);
    QCOMPARE(center.observerCount(), 0);
}

void TestNotificationCenter::tokenRemovesOnDestruction()
{
    NotificationCenter center;
    int calls = 0;
    {
        ObserverToken token = center.addObserverForName(QStringLiteral("A"), nullptr, [&](auto &) { ++calls; });
        // Moving transfers the registration; the moved-from token goes inactive, so leaving the
        // scope removes the observer once, through moved.
        ObserverToken moved = std::move(token);
        QVERIFY(!token.isActive());
        QVERIFY(moved.isActive());
        // Only this post is delivered; the one after the scope finds no observer, so calls ends at
        // 1.
        center.post(QStringLiteral("A"));
    }
    center.post(QStringLiteral("A"));
    QCOMPARE(calls, 1);
    QCOMPARE(center.observerCount(), 0);
}

void TestNotificationCenter::postFromInsideHandler()
{
    NotificationCenter center;
    QStringList order;
    // The nested post of B runs B's handler before A's handler resumes, giving the order A, B, A
    // done.
    ObserverToken a = center.addObserverForName(QStringLiteral("A"), nullptr, [&](auto &) {
        order << QStringLiteral("A");
        center.post(QStringLiteral("B"));
        order << QStringLiteral("A done");
    });
    ObserverToken b
        = center.addObserverForName(QStringLiteral("B"), nullptr, [&](auto &) { order << QStringLiteral("B"); });
    center.post(QStringLiteral("A"));
    QCOMPARE(order, (QStringList {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A done")}));
}

void TestNotificationCenter::removalDuringPostIsHonoured()
{
    NotificationCenter center;
    int secondCalls = 0;
    // Declared before first so first's handler can capture it. A zero count for second shows that
    // first's handler runs before second's on the shared post.
    ObserverToken second;
    ObserverToken first = center.addObserverForName(QStringLiteral("A"), nullptr, [&](auto &) {
        second.remove();
        first.remove(); // removing oneself from inside one's own handler
    });
    second = center.addObserverForName(QStringLiteral("A"), nullptr, [&](auto &) { ++secondCalls; });
    // The first post runs first's handler, which removes both observers. second is skipped
    // although it was registered when the post began, and the second post reaches nobody.
    center.post(QStringLiteral("A"));
    center.post(QStringLiteral("A"));
    QCOMPARE(secondCalls, 0);
    QCOMPARE(center.observerCount(), 0);
}

void TestNotificationCenter::additionDuringPostWaitsForNextPost()
{
    NotificationCenter center;
    int lateCalls = 0;
    // Holds the tokens so the observers added by the handler stay registered after it returns.
    std::vector<ObserverToken> added;
    ObserverToken adder = center.addObserverForName(QStringLiteral("A"), nullptr, [&](auto &) {
        added.push_back(center.addObserverForName(QStringLiteral("A"), nullptr, [&](auto &) { ++lateCalls; }));
    });
    center.post(QStringLiteral("A"));
    QCOMPARE(lateCalls, 0);
    // This post runs the adder again, so added ends with two tokens, but the newer observer has
    // not yet been called.
    center.post(QStringLiteral("A"));
    QCOMPARE(lateCalls, 1); // exactly once: the one added by the first post
}

void TestNotificationCenter::deliversOnPostingThread()
{
    NotificationCenter center;
    QThread *seenOn = nullptr;
    ObserverToken token
        = center.addObserverForName(QStringLiteral("A"), nullptr, [&](auto &) { seenOn = QThread::currentThread(); });
    // QThread::create runs the lambda on a new thread; seenOn must then be that worker, not the
    // test thread.
    QThread *worker = QThread::create([&] { center.post(QStringLiteral("A")); });
    worker->start();
    // Bounds the wait at five seconds in case the post never returns.
    QVERIFY(worker->wait(5000));
    QCOMPARE(seenOn, worker);
    delete worker;
}

void TestNotificationCenter::observersMayOutliveTheirCenter()
{
    auto center = std::make_unique<NotificationCenter>();
    auto listener = std::make_unique<Listener>();
    center->addObserver(listener.get(), &Listener::onNotification, QStringLiteral("A"));
    int calls = 0;
    ObserverToken token = center->addObserverForName(QStringLiteral("A"), nullptr, [&](auto &) { ++calls; });
    center->post(QStringLiteral("A"));
    // The center is destroyed while the listener's registration and the token both still exist.
    center.reset();

    // Neither reaches back into the center that is gone; the sanitizers catch a use after free here.
    listener.reset();
    // Once its center is gone the token reports inactive, and remove on it must do nothing.
    QVERIFY(!token.isActive());
    token.remove();
    QCOMPARE(calls, 1);
}

TARVEX_TEST_GUILESS_MAIN(TestNotificationCenter)
#include "tst_notificationcenter.moc"
