#include "platform/SemanticVersion.h"
#include "tests/support/TestMain.h"

#include <limits>

using namespace tarvex;

class TestSemanticVersion : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void order_data();
    void order();
    void older_data();
    void older();
};

void TestSemanticVersion::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("major");
    QTest::addColumn<qint64>("minor");
    QTest::addColumn<qint64>("patch");
    QTest::addColumn<QString>("preRelease");
    QTest::addColumn<QString>("build");

    QTest::newRow("plain") << "2.1.0" << true << 2ll << 1ll << 0ll << ""
                           << "";
    QTest::newRow("leading v") << "v2.1.0" << true << 2ll << 1ll << 0ll << ""
                               << "";
    QTest::newRow("v then =") << "v=3.0.1" << true << 3ll << 0ll << 1ll << ""
                              << "";
    QTest::newRow("= alone") << "=3.0.1" << true << 3ll << 0ll << 1ll << ""
                             << "";
    QTest::newRow("upper V is not dropped") << "V2.1.0" << false << 0ll << 0ll << 0ll << ""
                                            << "";
    QTest::newRow("spaces anywhere") << "  2. 1.0 " << true << 2ll << 1ll << 0ll << ""
                                     << "";
    QTest::newRow("two pieces") << "2.0" << true << 2ll << 0ll << 0ll << ""
                                << "";
    QTest::newRow("one piece") << "2" << true << 2ll << 0ll << 0ll << ""
                               << "";
    QTest::newRow("leading zeros") << "02.007.0" << true << 2ll << 7ll << 0ll << ""
                                   << "";
    QTest::newRow("pre-release") << "2.0.0-beta" << true << 2ll << 0ll << 0ll << "beta"
                                 << "";
    QTest::newRow("pre-release keeps dots") << "2.0.0-beta.10" << true << 2ll << 0ll << 0ll << "beta.10"
                                            << "";
    QTest::newRow("last dash piece wins") << "2.0.0-rc-1" << true << 2ll << 0ll << 0ll << "1"
                                          << "";
    QTest::newRow("build") << "2.0.0+42" << true << 2ll << 0ll << 0ll << ""
                           << "42";
    QTest::newRow("dash inside build") << "2.0.0+build-7" << true << 2ll << 0ll << 0ll << ""
                                       << "build-7";
    QTest::newRow("fourth number") << "1.2.3.4" << true << 1ll << 2ll << 3ll << "4"
                                   << "";
    QTest::newRow("fourth number beats dash") << "1.2.3.4-beta" << true << 1ll << 2ll << 3ll << "4"
                                              << "";
    QTest::newRow("empty") << "" << false << 0ll << 0ll << 0ll << ""
                           << "";
    QTest::newRow("null") << QString() << false << 0ll << 0ll << 0ll << ""
                          << "";
    QTest::newRow("only v") << "v" << false << 0ll << 0ll << 0ll << ""
                            << "";
    QTest::newRow("only spaces") << "   " << false << 0ll << 0ll << 0ll << ""
                                 << "";
    QTest::newRow("letter piece") << "2.x.0" << false << 0ll << 0ll << 0ll << ""
                                  << "";
    QTest::newRow("word") << "latest" << false << 0ll << 0ll << 0ll << ""
                          << "";
    QTest::newRow("empty piece") << "2..0" << false << 0ll << 0ll << 0ll << ""
                                 << "";
    QTest::newRow("sign") << "-1.0.0" << false << 0ll << 0ll << 0ll << ""
                          << "";
    QTest::newRow("huge number saturates")
        << "99999999999999999999999.0.0" << true << std::numeric_limits<qint64>::max() << 0ll << 0ll << ""
        << "";
}

void TestSemanticVersion::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const SemanticVersion version = SemanticVersion::parse(text);
    QCOMPARE(version.isValid(), valid);
    if (!version.isValid())
        return;
    QFETCH(qint64, major);
    QFETCH(qint64, minor);
    QFETCH(qint64, patch);
    QFETCH(QString, preRelease);
    QFETCH(QString, build);
    QCOMPARE(version.major(), major);
    QCOMPARE(version.minor(), minor);
    QCOMPARE(version.patch(), patch);
    QCOMPARE(version.preRelease(), preRelease);
    QCOMPARE(version.build(), build);
}

void TestSemanticVersion::order_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");

    QTest::newRow("equal") << "2.0.0"
                           << "2.0.0" << 0;
    QTest::newRow("major") << "1.9.9"
                           << "2.0.0" << -1;
    QTest::newRow("minor numerically") << "1.10.0"
                                       << "1.9.0" << 1;
    QTest::newRow("patch") << "1.0.2"
                           << "1.0.10" << -1;
    QTest::newRow("short forms equal") << "2.0"
                                       << "2" << 0;
    QTest::newRow("short form equals full") << "2"
                                            << "2.0.0" << 0;
    QTest::newRow("pre-release is lower") << "2.0.0-beta"
                                          << "2.0.0" << -1;
    QTest::newRow("build ignored") << "2.0.0+42"
                                   << "2.0.0" << 0;
    QTest::newRow("builds ignored") << "2.0.0+1"
                                    << "2.0.0+2" << 0;
    QTest::newRow("pre-release as text") << "2.0.0-beta.10"
                                         << "2.0.0-beta.2" << -1;
    QTest::newRow("upper case first") << "2.0.0-RC"
                                      << "2.0.0-beta" << -1;
    QTest::newRow("fourth number") << "1.2.3.4"
                                   << "1.2.3" << -1;
    QTest::newRow("v and spaces") << " v2.1.0 "
                                  << "2.1.0" << 0;
    QTest::newRow("huge numbers still order") << "99999999999999999999998.0.0"
                                              << "99999999999999999999999.0.0" << -1;
}

void TestSemanticVersion::order()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    const SemanticVersion va = SemanticVersion::parse(a);
    const SemanticVersion vb = SemanticVersion::parse(b);
    QVERIFY(va.isValid() && vb.isValid());
    QCOMPARE(va.compare(vb), expected);
    QCOMPARE(vb.compare(va), -expected);
}

void TestSemanticVersion::older_data()
{
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<bool>("older");

    QTest::newRow("older") << "2.0.0"
                           << "2.1.0" << true;
    QTest::newRow("same") << "2.0.0"
                          << "2.0.0" << false;
    QTest::newRow("newer") << "2.1.0"
                           << "2.0.0" << false;
    QTest::newRow("tag with v") << "2.0.0"
                                << "v2.1.0" << true;
    QTest::newRow("tag with v, same") << "2.1.0"
                                      << "v2.1.0" << false;
    QTest::newRow("beta before release") << "2.0.0-beta"
                                         << "2.0.0" << true;
    QTest::newRow("no framework version") << QString() << "2.0.0" << false;
    QTest::newRow("empty installed") << ""
                                     << "2.0.0" << false;
    QTest::newRow("v installed") << "v"
                                 << "2.0.0" << false;
    QTest::newRow("x installed") << "2.x.0"
                                 << "9.0.0" << false;
    QTest::newRow("invalid latest") << "1.0.0"
                                    << "latest" << false;
    QTest::newRow("empty latest") << "1.0.0"
                                  << "" << false;
}

void TestSemanticVersion::older()
{
    QFETCH(QString, installed);
    QFETCH(QString, latest);
    QFETCH(bool, older);
    QCOMPARE(isOlderVersion(installed, latest), older);
}

TARVEX_TEST_GUILESS_MAIN(TestSemanticVersion)
#include "tst_semanticversion.moc"
