/*
 * Table-driven checks of SemanticVersion::parse and isOlderVersion. The parse rows show what is
 * accepted: surrounding spaces, a lowercase v optionally followed by =, and missing minor and
 * patch read as 0. Leading zeros are dropped, and a fourth number is read as the pre-release. A
 * pre-release with minus signs keeps only its last piece. A capital V, a word or an empty text are
 * rejected. The order rows compare numbers by value even past 64 bits and put a pre-release below
 * its release. They compare pre-release text as text, ignore build data, and treat an invalid side
 * as neither older nor newer.
 */
#include "platform/SemanticVersion.h"
#include "tests/support/TestMain.h"

using namespace tarvex;

class TestSemanticVersion : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void order_data();
    void order();
};

void TestSemanticVersion::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // Number columns are qint64, so every row passes LL literals; QTest checks each value's type
    // against its column.
    QTest::addColumn<qint64>("major");
    QTest::addColumn<qint64>("minor");
    QTest::addColumn<qint64>("patch");
    QTest::addColumn<QString>("preRelease");
    QTest::addColumn<QString>("build");

    QTest::newRow("plain") << "2.1.0" << true << 2LL << 1LL << 0LL << "" << "";
    QTest::newRow("v and spaces") << " v2.1.0 " << true << 2LL << 1LL << 0LL << "" << "";
    QTest::newRow("v then =") << "v=1.2.3" << true << 1LL << 2LL << 3LL << "" << "";
    QTest::newRow("filled") << "2" << true << 2LL << 0LL << 0LL << "" << "";
    QTest::newRow("leading zeros") << "01.002.0" << true << 1LL << 2LL << 0LL << "" << "";
    QTest::newRow("last minus piece") << "2.0.0-rc-1" << true << 2LL << 0LL << 0LL << "1" << "";
    QTest::newRow("minus inside build") << "2.0.0+build-7" << true << 2LL << 0LL << 0LL << "" << "build-7";
    QTest::newRow("fourth number") << "1.2.3.4" << true << 1LL << 2LL << 3LL << "4" << "";
    QTest::newRow("empty") << "" << false << 0LL << 0LL << 0LL << "" << "";
    QTest::newRow("only v") << "v" << false << 0LL << 0LL << 0LL << "" << "";
    QTest::newRow("word") << "2.x.0" << false << 0LL << 0LL << 0LL << "" << "";
    QTest::newRow("capital V") << "V2.0.0" << false << 0LL << 0LL << 0LL << "" << "";
}

void TestSemanticVersion::parse()
{
    QFETCH(QString, text);
    const SemanticVersion version = SemanticVersion::parse(text);
    // Invalid rows stop here, so their zero and empty columns are never compared.
    QTEST(version.isValid(), "valid");
    if (!version.isValid())
        return;
    QTEST(version.major(), "major");
    QTEST(version.minor(), "minor");
    QTEST(version.patch(), "patch");
    QTEST(version.preRelease(), "preRelease");
    QTEST(version.build(), "build");
}

void TestSemanticVersion::order_data()
{
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<bool>("older");
    QTest::addColumn<bool>("newer");

    QTest::newRow("minor") << "2.0.0" << "2.1.0" << true << false;
    QTest::newRow("equal") << "2.0.0" << "2.0.0" << false << false;
    QTest::newRow("short forms equal") << "2.0" << "2" << false << false;
    QTest::newRow("numeric, not text") << "1.9.0" << "1.10.0" << true << false;
    QTest::newRow("v prefix") << "2.0.0" << "v2.1.0" << true << false;
    QTest::newRow("pre-release lower") << "2.0.0-beta" << "2.0.0" << true << false;
    QTest::newRow("build ignored") << "2.0.0+42" << "2.0.0" << false << false;
    QTest::newRow("pre-release as text") << "2.0.0-beta.10" << "2.0.0-beta.2" << true << false;
    QTest::newRow("upper case first") << "2.0.0-RC" << "2.0.0-beta" << true << false;
    QTest::newRow("fourth number") << "1.2.3.4" << "1.2.3" << true << false;
    // Both major numbers exceed 2^63 - 1, so this row checks that the comparison still orders them
    // by value.
    QTest::newRow("longer than 64 bits") << "99999999999999999999.0.0" << "100000000000000000000.0.0" << true << false;
    QTest::newRow("invalid installed") << "" << "2.0.0" << false << false;
    QTest::newRow("invalid latest") << "1.0.0" << "latest" << false << false;
}

void TestSemanticVersion::order()
{
    QFETCH(QString, installed);
    QFETCH(QString, latest);
    // Calling it both ways checks a strict order: equal versions give false twice, and a row with
    // an invalid side also gives false twice.
    QTEST(isOlderVersion(installed, latest), "older");
    QTEST(isOlderVersion(latest, installed), "newer");
}

TARVEX_TEST_GUILESS_MAIN(TestSemanticVersion)
#include "tst_semanticversion.moc"
