/*
 * Checks the launch-time release check against a local HTTPS server that the test builds with its
 * own certificate and names as the feed host. Each case sets the server's reply, builds a
 * WindowController, waits for releaseCheckFinished, then compares the stored latest framework
 * version with the expected one. It also checks that the server saw exactly one request, and for
 * some cases the request line. initTestCase sets up trust, server and host once. init resets the
 * 2.0.0 baseline and clears the server's request log before every case. The URL built from the
 * host setting and the tag parser are also checked directly.
 */
#include "capture/Constants.h"
#include "inspector/window/ReleaseFeed.h"
#include "inspector/window/WindowController.h"
#include "platform/UserDefaults.h"
#include "platform/net/FeedFetcher.h"
#include "tests/support/LocalHttpsServer.h"
#include "tests/support/TestMain.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

using namespace tarvex;
using tarvex::test::LocalHttpsServer;
using tarvex::test::TlsIdentity;

namespace {

// A release object naming 9.9.9, padded to exactly `size` bytes.
QByteArray releaseOfSize(qsizetype size)
{
    // The head is 31 bytes and the tail 2, so the padding fills what is left. For example, size
    // 100 gives 67 'x' bytes and a 100-byte body.
    const QByteArray head = R"({"tag_name":"9.9.9","padding":")";
    const QByteArray tail = R"("})";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

} // namespace

class TestReleaseFeed : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void check_data();
    void check();
    void refusedAnswers_data();
    void refusedAnswers();
    void hostSetting_data();
    void hostSetting();
    void tagParsing_data();
    void tagParsing();

private:
    // Directory handed to TlsIdentity::create. It lives as long as the test object, so whatever
    // the identity keeps there outlasts every case.
    QTemporaryDir m_dir;
    // One server for all cases; only its reply, its answering flag and its request log change
    // between them.
    std::unique_ptr<LocalHttpsServer> m_server;
};

void TestReleaseFeed::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const std::optional<TlsIdentity> identity = TlsIdentity::create(m_dir.path());
    QVERIFY(identity);

    // The test trusts its own certificate through the process's default configuration; the product
    // code neither knows about it nor ignores any TLS error.
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    client.addCaCertificate(identity->certificate);
    QSslConfiguration::setDefaultConfiguration(client);

    m_server = std::make_unique<LocalHttpsServer>(*identity);
    QVERIFY(m_server->isListening());
    UserDefaults::standard().setString(ReleaseFeed::hostKey, QStringLiteral("127.0.0.1:%1").arg(m_server->port()));
    // Stored as false so that the windows built in each case do not ask for the first-run wizard.
    UserDefaults::standard().setBool(WindowController::onboardingKey, false);
}

void TestReleaseFeed::init()
{
    // The baseline that every refused answer must leave untouched: the "2.0.0" in the expected
    // columns is this value.
    setLatestFrameworkVersion(QStringLiteral("2.0.0"));
    m_server->requests.clear();
}

void TestReleaseFeed::check_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("latest");

    // A tag string that reaches the store is kept byte for byte, even with a leading space or a
    // word that is no version. Any other shape, or a body without a string tag, leaves the
    // baseline.
    QTest::newRow("good body") << 200 << QByteArray(R"({"tag_name":"2.3.1","name":"Release","assets":[]})") << "2.3.1";
    QTest::newRow("tag kept as sent") << 200 << QByteArray(R"({"tag_name":" v2.4.0"})") << " v2.4.0";
    QTest::newRow("invalid version stored") << 200 << QByteArray(R"({"tag_name":"latest"})") << "latest";
    QTest::newRow("error status without a tag") << 403 << QByteArray(R"({"message":"rate limited"})") << "2.0.0";
    QTest::newRow("not JSON") << 500 << QByteArray("<html>error</html>") << "2.0.0";
    QTest::newRow("empty body") << 200 << QByteArray() << "2.0.0";
    QTest::newRow("array") << 200 << QByteArray(R"([{"tag_name":"3.0.0"}])") << "2.0.0";
    QTest::newRow("string") << 200 << QByteArray(R"("3.0.0")") << "2.0.0";
    QTest::newRow("number") << 200 << QByteArray("3") << "2.0.0";
    QTest::newRow("null") << 200 << QByteArray("null") << "2.0.0";
    QTest::newRow("tag missing") << 200 << QByteArray(R"({"name":"3.0.0"})") << "2.0.0";
    QTest::newRow("tag null") << 200 << QByteArray(R"({"tag_name":null})") << "2.0.0";
    QTest::newRow("tag number") << 200 << QByteArray(R"({"tag_name":3})") << "2.0.0";
    QTest::newRow("tag object") << 200 << QByteArray(R"({"tag_name":{"v":"3.0.0"}})") << "2.0.0";
    // 100000 unclosed brackets. The check must still end within the wait and keep the baseline.
    QTest::newRow("deeply nested") << 200 << QByteArray(100000, '[') << "2.0.0";
}

void TestReleaseFeed::check()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, latest);
    m_server->setReply(status, body);

    WindowController window; // starts the one check of the launch
    // The spy is attached only after the constructor returns. The case can only pass if the signal
    // comes later, from the event loop.
    QSignalSpy finished(&window, &WindowController::releaseCheckFinished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(latestFrameworkVersion(), latest);

    // Exactly one request per window: a refused or odd answer brings no retry.
    QCOMPARE(m_server->requests.size(), 1);
    const QByteArray request = m_server->requests.first();
    // Only the authority comes from the host setting. The request line must carry the fixed
    // releases/latest path over HTTP/1.1.
    QVERIFY2(
        request.startsWith("GET /repos/kelpworthy/Tarvex-Framework/releases/latest HTTP/1.1\r\n"), request.constData());
}

void TestReleaseFeed::refusedAnswers_data()
{
    QTest::addColumn<bool>("answering");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("latest");

    const QByteArray tagged = R"({"tag_name":"9.9.9"})";
    QTest::newRow("not found, with a tag") << true << 404 << tagged << "2.0.0";
    QTest::newRow("server error, with a tag") << true << 500 << tagged << "2.0.0";
    // The cap is inclusive: a body of exactly maximumBodySize bytes is read and its tag stored,
    // while one more byte refuses the whole body.
    QTest::newRow("at the size cap") << true << 200 << releaseOfSize(FeedFetcher::maximumBodySize) << "9.9.9";
    QTest::newRow("one byte over the cap") << true << 200 << releaseOfSize(FeedFetcher::maximumBodySize + 1) << "2.0.0";
    QTest::newRow("no answer in time") << false << 200 << tagged << "2.0.0";
}

// What the server says is refused unless it is a whole 2xx answer within the cap, and a server that says
// nothing does not hold the check up.
void TestReleaseFeed::refusedAnswers()
{
    QFETCH(bool, answering);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, latest);
    m_server->setReply(status, body);
    m_server->setAnswering(answering);
    // Long enough for the handshake and the request to reach the server on a loaded machine, so that
    // only the missing answer ends the check.
    if (!answering)
        UserDefaults::standard().setInt(ReleaseFeed::timeoutKey, 3000);

    WindowController window; // starts the one check of the launch
    QSignalSpy finished(&window, &WindowController::releaseCheckFinished);
    const bool ended = finished.wait(10000);
    // Restored before QVERIFY. A failing QVERIFY returns at once, and would otherwise leave a
    // silent server and a short timeout for the cases after it.
    m_server->setAnswering(true);
    UserDefaults::standard().remove(ReleaseFeed::timeoutKey);
    QVERIFY(ended);
    QCOMPARE(latestFrameworkVersion(), latest);
    // Even the silent server received its one request, so the timeout, and not a failed
    // connection, ended that row.
    QCOMPARE(m_server->requests.size(), 1);
}

void TestReleaseFeed::hostSetting_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("url");
    // A null host (the removed key) gives the public API host with the same path.
    QTest::newRow("default") << QString() << "https://api.github.com/repos/kelpworthy/Tarvex-Framework/releases/latest";
    QTest::newRow("with port") << "127.0.0.1:8443"
                               << "https://127.0.0.1:8443/repos/kelpworthy/Tarvex-Framework/releases/latest";
    // A host that carries a path, a query or user info gives an empty URL, not a URL that points
    // elsewhere.
    QTest::newRow("a path of its own") << "example.com/evil?"
                                       << "";
    QTest::newRow("credentials") << "user:pw@example.com"
                                 << "";
}

void TestReleaseFeed::hostSetting()
{
    QFETCH(QString, host);
    QFETCH(QString, url);
    // Saved and put back so that the later check cases still reach the local server.
    const QString saved = UserDefaults::standard().stringForKey(ReleaseFeed::hostKey);
    // isNull separates the default row, which holds a null QString, from a host that was set.
    if (host.isNull())
        UserDefaults::standard().remove(ReleaseFeed::hostKey);
    else
        UserDefaults::standard().setString(ReleaseFeed::hostKey, host);
    const QUrl result = ReleaseFeed::latestReleaseURL();
    // Put back before QCOMPARE, since a failed comparison returns early.
    UserDefaults::standard().setString(ReleaseFeed::hostKey, saved);
    QCOMPARE(result.toString(), url);
}

void TestReleaseFeed::tagParsing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("found");
    QTest::newRow("object") << QByteArray(R"({"tag_name":"1.0"})") << true;
    // An empty string still counts as a tag: only the presence of a string value decides.
    QTest::newRow("empty tag") << QByteArray(R"({"tag_name":""})") << true;
    QTest::newRow("trailing garbage") << QByteArray(R"({"tag_name":"1.0"} x)") << false;
    // Text that QJsonDocument takes but that is not JSON.
    QTest::newRow("raw control character") << QByteArray("{\"tag_name\":\"1.0\t\"}") << false;
    QTest::newRow("unknown escape") << QByteArray(R"({"tag_name":"\q1.0"})") << false;
    QTest::newRow("number without fraction digits") << QByteArray(R"({"tag_name":"1.0","id":1.})") << false;
    // A leading UTF-8 byte-order mark is skipped rather than refused.
    QTest::newRow("byte-order mark before the text") << QByteArray("\xEF\xBB\xBF{\"tag_name\":\"1.0\"}") << true;
}

void TestReleaseFeed::tagParsing()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, found);
    QCOMPARE(ReleaseFeed::tagNameFromBody(body).has_value(), found);
}

TARVEX_TEST_MAIN(TestReleaseFeed)
#include "tst_releasefeed.moc"
