/*
 * Checks ZipArchive::extract() against archives made by the zip tool and by Python's zipfile.
 * Contents, modes, dates and links must come through, and entries that would land outside the
 * target folder are skipped and named in Result::skipped. Size and entry limits stop extraction,
 * and unreadable archives report opened as false. Each test gets a fresh temporary folder from
 * init(), with archives built either from a real tree by zip or from Entry lists by
 * writePythonArchive(); the other helpers read files back, fetch permission bits and build
 * expected local times.
 */
#include "platform/ZipArchive.h"
#include "tests/support/TestMain.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <sys/stat.h>

using namespace tarvex;

namespace {

// Reports success only if the tool ended on its own within 30 seconds with exit code 0; in any
// other case it logs the tool's standard error for the failing test.
bool run(const QString &program, const QStringList &arguments, const QString &workingDirectory = {})
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << program << arguments << process.readAllStandardError();
        return false;
    }
    return true;
}

// Debian's interpreter (python3 package) when it is there: it starts far faster than a wrapper on PATH.
QString python()
{
    const QString system = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    return system.isEmpty() ? QStringLiteral("python3") : system;
}

// Writes an archive with Python's zipfile. Each entry: [name, content, mode (0 for none), date or None,
// compress]; a mode of the link type makes the content the link's target.
const char *kPythonWriter = R"(
import json, sys, zipfile
path, entries = sys.argv[1], json.loads(sys.argv[2])
with zipfile.ZipFile(path, 'w') as archive:
    for name, content, mode, date, deflate in entries:
        info = zipfile.ZipInfo(name, date_time=tuple(date) if date else (1980, 1, 1, 0, 0, 0))
        info.create_system = 3
        info.external_attr = mode << 16
        info.compress_type = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
        if content.startswith('zeros:'):
            content = '\0' * int(content[6:])
        archive.writestr(info, content)
)";

// One row for the Python writer. The default mode is a regular file with permission 0644; 0120777
// makes a link and 040755 a folder. Dates are year, month, day, hour, minute, second, all with
// even seconds because zip times move in two-second steps; an empty date sends null, which the
// script turns into 1980-01-01.
struct Entry
{
    QString name;
    QString content;
    int mode = 0100644;
    QList<int> date = {2020, 1, 2, 3, 4, 6};
    bool deflate = false;
};

// Packs each Entry as a five-element JSON array, in the order the script unpacks them, and passes
// the whole list as one command-line argument. Content starting with zeros: is expanded by the
// script into that many NUL characters, so large test files need no large arguments.
bool writePythonArchive(const QString &path, const QList<Entry> &entries)
{
    QJsonArray list;
    for (const Entry &entry : entries) {
        QJsonArray date;
        for (int part : entry.date)
            date.append(part);
        list.append(QJsonArray {entry.name, entry.content, entry.mode,
            entry.date.isEmpty() ? QJsonValue() : QJsonValue(date), entry.deflate});
    }
    const QString json = QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
    return run(python(), {QStringLiteral("-c"), QString::fromLatin1(kPythonWriter), path, json});
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// lstat does not follow links, and a failed call leaves the zeroed struct, so the result is then
// 0.
mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// Zip dates carry no time zone, so expected times are built in local time.
QDateTime local(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

} // namespace

class TestZipArchive : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void infoZipTree();
    void pythonNamesDatesAndLinks();
    void unsafeEntriesAreSkipped_data();
    void unsafeEntriesAreSkipped();
    void linkOutsideIsNeitherWrittenThroughNorKept();
    void sizeLimits();
    void unreadableArchive();

private:
    // Recreated by init() for each test, so every test starts with an empty target and no archive
    // left from before.
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_target;
    QString m_archive;
};

void TestZipArchive::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    m_target = m_work->filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(m_target));
    m_archive = m_work->filePath(QStringLiteral("test.zip"));
}

void TestZipArchive::infoZipTree()
{
    const QString source = m_work->filePath(QStringLiteral("source"));
    const QString framework = source + QStringLiteral("/Tarvex.framework");
    QVERIFY(QDir().mkpath(framework + QStringLiteral("/Versions/A/Headers")));
    QFile header(framework + QStringLiteral("/Versions/A/Headers/Tarvex.h"));
    QVERIFY(header.open(QIODevice::WriteOnly));
    header.write("#import <Foundation/Foundation.h>\n");
    header.close();
    QFile tool(framework + QStringLiteral("/Versions/A/tool"));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\n");
    tool.close();
    QVERIFY(::chmod(QFile::encodeName(tool.fileName()).constData(), 0750) == 0);
    // Both links are relative, as in a real framework bundle; Headers resolves through
    // Versions/Current to A.
    QVERIFY(QFile::link(QStringLiteral("A"), framework + QStringLiteral("/Versions/Current")));
    QVERIFY(QFile::link(QStringLiteral("Versions/Current/Headers"), framework + QStringLiteral("/Headers")));
    QVERIFY(run(QStringLiteral("touch"),
        {QStringLiteral("-h"), QStringLiteral("-d"), QStringLiteral("2021-03-04 05:06:08"), header.fileName()}));
    // zip runs inside source so stored names start at Tarvex.framework, and -y stores the two
    // links as links instead of copying what they point to.
    QVERIFY(run(QStringLiteral("zip"),
        {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"), m_archive,
            QStringLiteral("Tarvex.framework")},
        source));

    const ZipArchive::Result result = ZipArchive::extract(m_archive, m_target);
    QVERIFY(result.opened);
    QVERIFY(result.complete);
    QVERIFY2(result.skipped.isEmpty(), qPrintable(result.skipped.join(QLatin1Char(','))));
    const QString out = m_target + QStringLiteral("/Tarvex.framework");
    QCOMPARE(readAll(out + QStringLiteral("/Versions/A/Headers/Tarvex.h")),
        QByteArray("#import <Foundation/Foundation.h>\n"));
    // Reading through the Headers link shows that both links were recreated and resolve inside the
    // target.
    QCOMPARE(readAll(out + QStringLiteral("/Headers/Tarvex.h")), QByteArray("#import <Foundation/Foundation.h>\n"));
    QCOMPARE(QFileInfo(out + QStringLiteral("/Versions/Current")).symLinkTarget(), out + QStringLiteral("/Versions/A"));
    QVERIFY(QFileInfo(out + QStringLiteral("/Headers")).isSymLink());
    // The 0750 set on tool must survive rather than be replaced by a default mode.
    QCOMPARE(modeOf(out + QStringLiteral("/Versions/A/tool")), mode_t(0750));
    QCOMPARE(
        QFileInfo(out + QStringLiteral("/Versions/A/Headers/Tarvex.h")).lastModified(), local(2021, 3, 4, 5, 6, 8));
}

void TestZipArchive::pythonNamesDatesAndLinks()
{
    // The backslashes in this name must be read as folder separators, giving
    // Modules/module.modulemap.
    Entry backslash {
        QStringLiteral("Tarvex.framework\\Modules\\module.modulemap"), QStringLiteral("framework module Tarvex {}\n")};
    backslash.date = {2019, 12, 31, 23, 58, 30};
    Entry folder {QStringLiteral("Tarvex.framework/Empty/"), QString(), 040755};
    folder.date = {2018, 6, 7, 8, 9, 10};
    Entry readOnly {QStringLiteral("Tarvex.framework/Info.plist"), QStringLiteral("<plist/>"), 0100444};
    Entry link {QStringLiteral("Tarvex.framework/Modules2"), QStringLiteral("Modules"), 0120777};
    // Comes after the Modules2 link, so its content lands through the link in Modules/extra.txt,
    // as checked below.
    Entry throughLink {QStringLiteral("Tarvex.framework/Modules2/extra.txt"), QStringLiteral("extra")};
    Entry deflated {QStringLiteral("Tarvex.framework/deep/er/still/deeper.txt"), QStringLiteral("zeros:1000"), 0100600};
    deflated.deflate = true;
    QVERIFY(writePythonArchive(m_archive, {backslash, folder, readOnly, link, throughLink, deflated}));

    const ZipArchive::Result result = ZipArchive::extract(m_archive, m_target);
    QVERIFY(result.complete);
    QCOMPARE(result.extracted, 6);
    const QString out = m_target + QStringLiteral("/Tarvex.framework");
    QCOMPARE(readAll(out + QStringLiteral("/Modules/module.modulemap")), QByteArray("framework module Tarvex {}\n"));
    QCOMPARE(
        QFileInfo(out + QStringLiteral("/Modules/module.modulemap")).lastModified(), local(2019, 12, 31, 23, 58, 30));
    QCOMPARE(readAll(out + QStringLiteral("/Modules/extra.txt")), QByteArray("extra"));
    QVERIFY(QFileInfo(out + QStringLiteral("/Empty")).isDir());
    QCOMPARE(QFileInfo(out + QStringLiteral("/Empty")).lastModified(), local(2018, 6, 7, 8, 9, 10));
    QCOMPARE(modeOf(out + QStringLiteral("/Info.plist")), mode_t(0444));
    QCOMPARE(readAll(out + QStringLiteral("/deep/er/still/deeper.txt")), QByteArray(1000, '\0'));
    QCOMPARE(modeOf(out + QStringLiteral("/deep/er/still/deeper.txt")), mode_t(0600));
    // Folders made on the way carry the date of the entry that made them.
    QCOMPARE(QFileInfo(out + QStringLiteral("/deep/er")).lastModified(), local(2020, 1, 2, 3, 4, 6));

    // A second run overwrites what is there, read-only files included.
    QVERIFY(ZipArchive::extract(m_archive, m_target).skipped.isEmpty());
}

void TestZipArchive::unsafeEntriesAreSkipped_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("mode");
    // Each row gives an entry name, content and mode. With mode 0120777 the content is a link
    // target, which must not lead outside the target folder either.
    QTest::newRow("absolute") << QStringLiteral("/tmp/tarvex-evil.txt") << QStringLiteral("x") << 0100644;
    QTest::newRow("climbs out") << QStringLiteral("../evil.txt") << QStringLiteral("x") << 0100644;
    QTest::newRow("climbs out midway") << QStringLiteral("a/../../evil.txt") << QStringLiteral("x") << 0100644;
    QTest::newRow("climbs out by backslash") << QStringLiteral("a\\..\\..\\evil.txt") << QStringLiteral("x") << 0100644;
    QTest::newRow("drive letter") << QStringLiteral("C:\\evil.txt") << QStringLiteral("x") << 0100644;
    QTest::newRow("link to the parent") << QStringLiteral("up") << QStringLiteral("..") << 0120777;
    QTest::newRow("link climbing out") << QStringLiteral("a/b/up") << QStringLiteral("../../../outside") << 0120777;
    QTest::newRow("absolute link") << QStringLiteral("etc") << QStringLiteral("/etc") << 0120777;
}

void TestZipArchive::unsafeEntriesAreSkipped()
{
    QFETCH(QString, name);
    QFETCH(QString, content);
    QFETCH(int, mode);
    Entry bad {name, content, mode};
    Entry good {QStringLiteral("kept.txt"), QStringLiteral("kept")};
    // The harmless entry placed after the bad one shows that a skip does not stop the rest of the
    // archive.
    QVERIFY(writePythonArchive(m_archive, {bad, good}));
    const ZipArchive::Result result = ZipArchive::extract(m_archive, m_target);
    QCOMPARE(result.skipped, QStringList {name});
    QCOMPARE(readAll(m_target + QStringLiteral("/kept.txt")), QByteArray("kept"));
    QVERIFY(!QFileInfo::exists(m_work->filePath(QStringLiteral("evil.txt"))));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/tarvex-evil.txt")));
    // System widens the listing beyond plain files and folders, and no top-level entry may be a
    // link, so a refused link leaves nothing behind.
    const QStringList left = QDir(m_target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &entry : left)
        QVERIFY2(!QFileInfo(m_target + QLatin1Char('/') + entry).isSymLink(), qPrintable(entry));
}

void TestZipArchive::linkOutsideIsNeitherWrittenThroughNorKept()
{
    const QString outside = m_work->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    // A link left in the folder from before that leads out.
    QVERIFY(QFile::link(outside, m_target + QStringLiteral("/stale")));
    // "x" is harmless when made, but once "y" points at the folder itself, "x" leads to its parent.
    Entry first {QStringLiteral("x"), QStringLiteral("y/.."), 0120777};
    // A link to the folder itself leads nowhere outside; the check below expects y to stay a link.
    Entry second {QStringLiteral("y"), QStringLiteral("."), 0120777};
    // Would be written through the old stale link into outside.
    Entry throughStale {QStringLiteral("stale/evil.txt"), QStringLiteral("x")};
    Entry overStale {QStringLiteral("stale"), QStringLiteral("x")};
    // Same target as x, but made after y exists, so it leads out as soon as it is made.
    Entry chain {QStringLiteral("z"), QStringLiteral("y/.."), 0120777};
    QVERIFY(writePythonArchive(m_archive, {first, second, throughStale, overStale, chain}));
    const ZipArchive::Result result = ZipArchive::extract(m_archive, m_target);
    // Compared as a set so the order of skipped entries does not matter. x is named even though it
    // was harmless when made, and it must not remain a link.
    QCOMPARE(QSet<QString>(result.skipped.cbegin(), result.skipped.cend()),
        QSet<QString>(
            {QStringLiteral("x"), QStringLiteral("stale/evil.txt"), QStringLiteral("stale"), QStringLiteral("z")}));
    QVERIFY(QDir(outside).isEmpty());
    QVERIFY(!QFileInfo(m_target + QStringLiteral("/x")).isSymLink());
    QVERIFY(QFileInfo(m_target + QStringLiteral("/y")).isSymLink());
}

void TestZipArchive::sizeLimits()
{
    // Three million zeros deflate to a tiny stored size, so only the uncompressed size shows that
    // it passes maxEntryBytes.
    Entry bomb {QStringLiteral("bomb.bin"), QStringLiteral("zeros:3000000")};
    bomb.deflate = true;
    Entry small {QStringLiteral("small.txt"), QStringLiteral("zeros:600000")};
    Entry second {QStringLiteral("second.txt"), QStringLiteral("zeros:600000")};
    Entry never {QStringLiteral("never.txt"), QStringLiteral("never")};
    QVERIFY(writePythonArchive(m_archive, {bomb, small, second, never}));
    ZipArchive::Limits limits;
    // maxEntryBytes is 1,048,576 and maxTotalBytes is 2,097,152. small.txt and second.txt alone
    // total 1,200,000, under the total, so second.txt is dropped only because bytes counted from
    // the bomb push the sum past the limit.
    limits.maxEntryBytes = 1 << 20;
    limits.maxTotalBytes = 2 << 20; // the dropped bomb counts too
    const ZipArchive::Result result = ZipArchive::extract(m_archive, m_target, limits);
    QVERIFY(!result.complete);
    // never.txt is neither written nor named in skipped: reaching the total ends extraction
    // instead of moving on to the next entry.
    QCOMPARE(result.skipped, (QStringList {QStringLiteral("bomb.bin"), QStringLiteral("second.txt")}));
    QVERIFY(!QFileInfo::exists(m_target + QStringLiteral("/bomb.bin")));
    QCOMPARE(QFileInfo(m_target + QStringLiteral("/small.txt")).size(), 600000);
    QVERIFY(!QFileInfo::exists(m_target + QStringLiteral("/second.txt")));
    QVERIFY(!QFileInfo::exists(m_target + QStringLiteral("/never.txt")));

    limits.maxTotalBytes = 1 << 30;
    // The archive holds four entries, more than two, so extraction stops early; second.txt, the
    // third entry, is not written while small.txt is.
    limits.maxEntries = 2;
    // The target is emptied first so that files from the first run cannot satisfy the checks.
    QVERIFY(QDir(m_target).removeRecursively() && QDir().mkpath(m_target));
    const ZipArchive::Result counted = ZipArchive::extract(m_archive, m_target, limits);
    QVERIFY(!counted.complete);
    QVERIFY(QFileInfo::exists(m_target + QStringLiteral("/small.txt")));
    QVERIFY(!QFileInfo::exists(m_target + QStringLiteral("/second.txt")));
}

void TestZipArchive::unreadableArchive()
{
    // A missing file, and a file that starts like a zip entry but holds nothing valid after it,
    // both report opened as false and write nothing into the target.
    QVERIFY(!ZipArchive::extract(m_work->filePath(QStringLiteral("missing.zip")), m_target).opened);
    QFile junk(m_archive);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("PK\x03\x04 not really a zip");
    junk.close();
    QVERIFY(!ZipArchive::extract(m_archive, m_target).opened);
    QVERIFY(QDir(m_target).isEmpty());
}

TARVEX_TEST_GUILESS_MAIN(TestZipArchive)
#include "tst_ziparchive.moc"
