/*
 * Tests UpdateChecker against a local HTTPS server that answers with a chosen status and body,
 * then checks the one result each check emits. run() adds the test certificate to the process's
 * default TLS configuration for a single check and waits for exactly one finished signal. On a
 * timeout or extra signals it returns a default result. The data-driven case covers version
 * comparison, pre-release and draft filtering, list feeds and each failure message. The other
 * cases cover an unreachable port, plain-HTTP and untrusted feeds, an empty feed address, and the
 * texts the update dialog and UpdateCheckResult produce.
 */
#include "platform/UserDefaults.h"
#include "platform/kit/UpdateChecker.h"
#include "platform/kit/VendorKit.h"
#include "platform/net/FeedFetcher.h"
#include "tests/support/LocalHttpsServer.h"
#include "tests/support/TestMain.h"

#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace tarvex;
using tarvex::test::LocalHttpsServer;
using tarvex::test::TlsIdentity;

namespace {

// Every local feed is served on this path; againstALocalFeed checks that the request line names it
// exactly.
const QString kFeedPath = QStringLiteral("/repos/kelpworthy/Tarvex/releases/latest");

} // namespace

class TestUpdateChecker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void againstALocalFeed_data();
    void againstALocalFeed();
    void offline();
    void onlyHttpsFeeds();
    void theDialogSaysWhatHappened();

private:
    // Runs one check with the test certificate trusted and returns the result the finished signal
    // carries; current defaults to 1.0.0, the version the data rows' tags are compared with.
    UpdateCheckResult run(UpdateChecker &checker, const QUrl &feed, const QString &current = QStringLiteral("1.0.0"));

    // Folder given to TlsIdentity::create in initTestCase; it lives as long as the test object.
    QTemporaryDir m_dir;
    // Set once in initTestCase; if creating the identity fails, initTestCase fails and QtTest runs
    // none of the other slots, so they can dereference it.
    std::optional<TlsIdentity> m_identity;
};

void TestUpdateChecker::initTestCase()
{
    // Without TLS support no HTTPS server or check can work, so the whole test stops here.
    QVERIFY(QSslSocket::supportsSsl());
    m_identity = TlsIdentity::create(m_dir.path());
    QVERIFY(m_identity);
}

UpdateCheckResult TestUpdateChecker::run(UpdateChecker &checker, const QUrl &feed, const QString &current)
{
    // The test's own certificate is trusted for this check alone, through the process's default
    // configuration: the product code neither knows about it nor ignores any TLS error.
    const QSslConfiguration plain = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = plain;
    trusting.addCaCertificate(m_identity->certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    // The guard restores the plain configuration on every return, the timeout one included, so a
    // check started outside run(), like the untrusting one in onlyHttpsFeeds, does not trust the
    // test certificate.
    const auto restore = qScopeGuard([&plain] { QSslConfiguration::setDefaultConfiguration(plain); });
    // The spy is attached before check() starts so no emission is missed.
    QSignalSpy finished(&checker, &UpdateChecker::finished);
    checker.check(feed, current);
    // No emission within 15 seconds, or more than one, gives back a default-constructed result,
    // and the callers' comparisons then run against that.
    if (!finished.wait(15000) || finished.size() != 1)
        return {};
    // The UpdateCheckResult is the first argument of the first and only emission.
    return finished.first().first().value<UpdateCheckResult>();
}

void TestUpdateChecker::againstALocalFeed_data()
{
    // The first two columns are what the server sends; the rest are the expected kind, latest
    // version, release page as a string and error text.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<UpdateCheckResult::Kind>("kind");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("error");

    using K = UpdateCheckResult::Kind;
    QTest::newRow("newer") << 200
                           << QByteArray(R"({"tag_name": "v1.2.0", "html_url": "https://tarvex.example/releases/v1.2.0",
                                             "prerelease": false})")
                           << K::NewerAvailable << "v1.2.0"
                           << "https://tarvex.example/releases/v1.2.0"
                           << "";
    // A release page that is not https is dropped and left empty, while the newer-version verdict
    // stands.
    QTest::newRow("newer, page not https")
        << 200 << QByteArray(R"x({"tag_name": "1.0.1", "html_url": "javascript:alert(1)"})x") << K::NewerAvailable
        << "1.0.1"
        << ""
        << "";
    // An equal tag is up to date, and the tag is still reported as the latest version.
    QTest::newRow("equal") << 200 << QByteArray(R"({"tag_name": "1.0.0", "html_url": "https://tarvex.example/r"})")
                           << K::UpToDate << "1.0.0"
                           << ""
                           << "";
    // An older tag is also up to date; with no html_url the page stays empty.
    QTest::newRow("older") << 200 << QByteArray(R"({"tag_name": "0.9.9"})") << K::UpToDate << "0.9.9"
                           << ""
                           << "";
    // A release flagged as a pre-release is ignored entirely, so latestVersion stays empty rather
    // than reading 2.0.0.
    QTest::newRow("pre-release flag") << 200 << QByteArray(R"({"tag_name": "2.0.0", "prerelease": true})")
                                      << K::UpToDate << ""
                                      << ""
                                      << "";
    // A suffix after the version number also marks the tag as a pre-release, with the same empty
    // result.
    QTest::newRow("pre-release tag") << 200 << QByteArray(R"({"tag_name": "2.0.0-beta.1"})") << K::UpToDate << ""
                                     << ""
                                     << "";
    // Drafts and pre-releases are both skipped; when nothing is left the result is up to date, not
    // a failure.
    QTest::newRow("list, pre-releases only")
        << 200 << QByteArray(R"([{"tag_name": "3.0.0-rc1"}, {"tag_name": "2.0.0", "prerelease": true},
                                 {"tag_name": "4.0.0", "draft": true}])")
        << K::UpToDate << ""
        << ""
        << "";
    // Versions compare by number: 1.10.0 beats 1.5.0 and the two-part 1.1, and 3.0.0-rc1 is
    // skipped even though it is higher.
    QTest::newRow("list, newest stable")
        << 200
        << QByteArray(
               R"([{"tag_name": "3.0.0-rc1"}, {"tag_name": "1.5.0"}, {"tag_name": "1.10.0"}, {"tag_name": "1.1"}])")
        << K::NewerAvailable << "1.10.0"
        << ""
        << "";
    QTest::newRow("error status") << 404 << QByteArray(R"({"message": "Not Found"})") << K::Failed << ""
                                  << ""
                                  << "The update feed answered with HTTP status 404.";
    // The status is judged before the body: even a newer tag fails when it comes with status 500.
    QTest::newRow("error status with a tag") << 500 << QByteArray(R"({"tag_name": "9.0.0"})") << K::Failed << ""
                                             << ""
                                             << "The update feed answered with HTTP status 500.";
    QTest::newRow("not JSON") << 200 << QByteArray("<html>rate limited</html>") << K::Failed << ""
                              << ""
                              << "The update feed's answer is not JSON.";
    QTest::newRow("no tag") << 200 << QByteArray(R"({"name": "latest"})") << K::Failed << ""
                            << ""
                            << "The update feed's answer names no release (\"tag_name\").";
    // A tag that does not parse as a version is quoted in the error.
    QTest::newRow("tag not a version") << 200 << QByteArray(R"({"tag_name": "nightly"})") << K::Failed << ""
                                       << ""
                                       << "The update feed's release \"nightly\" is not a version.";
    // One byte over FeedFetcher::maximumBodySize gets its own message instead of being parsed.
    QTest::newRow("too large") << 200 << QByteArray(FeedFetcher::maximumBodySize + 1, ' ') << K::Failed << ""
                               << ""
                               << "The update feed's answer is too large.";
    // 100000 opening brackets must end as an ordinary not-JSON failure.
    QTest::newRow("deeply nested") << 200 << QByteArray(100000, '[') << K::Failed << ""
                                   << ""
                                   << "The update feed's answer is not JSON.";
}

void TestUpdateChecker::againstALocalFeed()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    // A fresh server for each row, so requests holds only this row's traffic.
    LocalHttpsServer server(*m_identity);
    server.setReply(status, body);
    UpdateChecker checker;
    const UpdateCheckResult result = run(checker, server.url(kFeedPath));
    QTEST(result.kind, "kind");
    QTEST(result.latestVersion, "latest");
    QTEST(result.releasePage.toString(), "page");
    QTEST(result.error, "error");
    // currentVersion echoes the version run() passed in.
    QCOMPARE(result.currentVersion, QStringLiteral("1.0.0"));
    // Exactly one request, a GET over HTTP/1.1 for the feed path.
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(server.requests.first().startsWith("GET /repos/kelpworthy/Tarvex/releases/latest HTTP/1.1\r\n"));
}

void TestUpdateChecker::offline()
{
    // Listening and then closing leaves a local port with nothing behind it, so connecting to it
    // fails.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    UpdateChecker checker;
    const UpdateCheckResult result = run(checker, QUrl(QStringLiteral("https://127.0.0.1:%1/latest").arg(port)));
    QCOMPARE(result.kind, UpdateCheckResult::Kind::Failed);
    // Only the fixed prefix is checked, since the network error text follows it; the full error is
    // printed on failure.
    QVERIFY2(
        result.error.startsWith(QStringLiteral("The update feed could not be reached: ")), qPrintable(result.error));
}

void TestUpdateChecker::onlyHttpsFeeds()
{
    LocalHttpsServer server(*m_identity);
    server.setReply(200, R"({"tag_name": "9.0.0"})");
    UpdateChecker checker;

    // Same server and path, but with the http scheme.
    QUrl plain = server.url(kFeedPath);
    plain.setScheme(QStringLiteral("http"));
    UpdateCheckResult result = run(checker, plain);
    QCOMPARE(result.kind, UpdateCheckResult::Kind::Failed);
    QVERIFY(result.error.contains(QStringLiteral("is not an HTTPS address")));

    // A certificate nobody vouches for is refused.
    UpdateChecker untrusting;
    // This check goes through check() directly rather than run(), so the default TLS configuration
    // does not include the test certificate.
    QSignalSpy finished(&untrusting, &UpdateChecker::finished);
    untrusting.check(server.url(kFeedPath), QStringLiteral("1.0.0"));
    QVERIFY(finished.wait(15000));
    QCOMPARE(finished.first().first().value<UpdateCheckResult>().kind, UpdateCheckResult::Kind::Failed);

    // An empty address is reported as not configured, which is a different kind from a failure.
    result = run(checker, QUrl());
    QCOMPARE(result.kind, UpdateCheckResult::Kind::NotConfigured);
    // The server recorded no request from any of the three checks.
    QVERIFY(server.requests.isEmpty());
}

void TestUpdateChecker::theDialogSaysWhatHappened()
{
    // Removing UpdateFeedURL leaves configuredFeed() empty, so checkForUpdates takes the
    // not-configured path.
    UserDefaults::standard().remove(QStringLiteral("UpdateFeedURL"));
    QCOMPARE(UpdateChecker::configuredFeed(), QUrl());
    QWidget window;
    window.show();
    VendorKit().checkForUpdates(&window);
    QMessageBox *box = nullptr;
    // The dialog is looked up by object name among the window's children, polling because it may
    // appear after the call returns.
    QTRY_VERIFY((box = window.findChild<QMessageBox *>(QStringLiteral("UpdateCheckDialog"))) != nullptr);
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowModality(), Qt::NonModal);
    QCOMPARE(box->text(), QStringLiteral("No update feed is configured."));
    QVERIFY(box->informativeText().contains(QStringLiteral("\"UpdateFeedURL\"")));
    box->close();

    // The result texts are checked directly on hand-built results, with no check run.
    UpdateCheckResult newer;
    newer.kind = UpdateCheckResult::Kind::NewerAvailable;
    newer.currentVersion = QStringLiteral("1.0.0");
    newer.latestVersion = QStringLiteral("1.2.0");
    newer.releasePage = QUrl(QStringLiteral("https://tarvex.example/r/1.2.0"));
    QCOMPARE(newer.message(), QStringLiteral("A newer version of Tarvex is available."));
    QVERIFY(newer.details().contains(QStringLiteral("1.2.0")));
    QVERIFY(newer.details().contains(newer.releasePage.toString()));
    UpdateCheckResult upToDate;
    upToDate.kind = UpdateCheckResult::Kind::UpToDate;
    QCOMPARE(upToDate.message(), QStringLiteral("Tarvex is up to date."));
    // With kind left at its default and an error set, message() reports a failure and details() is
    // the error text alone.
    UpdateCheckResult failed;
    failed.error = QStringLiteral("why");
    QCOMPARE(failed.message(), QStringLiteral("The update check failed."));
    QCOMPARE(failed.details(), QStringLiteral("why"));
}

TARVEX_TEST_MAIN(TestUpdateChecker)
#include "tst_updatechecker.moc"
