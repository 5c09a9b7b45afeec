/*
 * Tests the crash reporter by starting this same test binary again as a child process, with an
 * environment variable choosing how the child dies. The child installs the reporter under a fixed
 * clock and then faults. The parent checks four things: the child died of the expected signal,
 * exactly one report file exists, the file is named from the fixed time and the child's pid, and
 * its text and permissions are right. A second test fills a folder with report-like and other
 * files and checks the bookkeeping that marks reports as announced. crashChild does nothing unless
 * the variable is set, so an ordinary run of every slot skips it.
 */
#include "platform/Clock.h"
#include "platform/kit/IssueReporter.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <sys/resource.h>

using namespace tarvex;

namespace {

// The message is expected word for word in the unhandled-exception row of crashLeavesAReport_data,
// so the two must change together.
[[noreturn]] void throwBoom()
{
    throw std::runtime_error("boom from the test");
}

// An exception that leaves a noexcept function ends the process through std::terminate.
void throwThroughNoexcept() noexcept
{
    throwBoom();
}

// The faults themselves, kept from UndefinedBehaviorSanitizer, which would otherwise turn them into an abort
// before the signal they are meant to raise.
__attribute__((no_sanitize("undefined"))) void writeThroughNull()
{
    // Both the pointer and what it points to are volatile, so the compiler has to load the null
    // pointer and perform the store at run time instead of dropping it.
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
}

__attribute__((no_sanitize("undefined"))) void divideByZero()
{
    // The operands are volatile so the division cannot be folded at compile time, and the result
    // is volatile so the division cannot be removed as unused; it runs and faults at run time.
    volatile int zero = 0;
    volatile int seven = 7;
    volatile int result = seven / zero;
    Q_UNUSED(result);
}

} // namespace

class TestIssueReporter : public QObject
{
    Q_OBJECT

private slots:
    void crashLeavesAReport_data();
    void crashLeavesAReport();
    void reportsAreAnnouncedOnce();

    // Runs only inside the child process that the tests above start.
    void crashChild();
};

void TestIssueReporter::crashChild()
{
    const QByteArray mode = qgetenv("TARVEX_CRASH_MODE");
    if (mode.isEmpty())
        QSKIP("runs only as the crashing child of crashLeavesAReport");
    // Core files are turned off so the deliberate crashes leave nothing behind besides the report.
    const rlimit noCore {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // The clock is fixed so the report's file name is predictable; the parent expects a name built
    // from this same time.
    Clock::setFixed(QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), Qt::UTC));
    // The reporter must be installed before the fault. The version string given here is expected
    // verbatim in the report.
    QVERIFY(IssueReporter::install(QString::fromLocal8Bit(qgetenv("TARVEX_CRASH_DIR")), QStringLiteral("9.9.9-test")));
    if (mode == "segv") {
        writeThroughNull();
    } else if (mode == "fpe") {
        divideByZero();
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "exception") {
        throwThroughNoexcept();
    }
    // Reached only if the chosen mode did not kill the process, which includes a mode that matches
    // none of the branches.
    QFAIL("the child should have died");
}

void TestIssueReporter::crashLeavesAReport_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("what");

    QTest::newRow("segmentation fault") << QByteArray("segv") << SIGSEGV << "fatal signal 11 SIGSEGV";
    QTest::newRow("division by zero") << QByteArray("fpe") << SIGFPE << "fatal signal 8 SIGFPE";
    // The unhandled-exception row also expects SIGABRT, because the default std::terminate ends
    // the process with std::abort.
    QTest::newRow("abort") << QByteArray("abort") << SIGABRT << "fatal signal 6 SIGABRT";
    QTest::newRow("unhandled exception") << QByteArray("exception") << SIGABRT
                                         << "unhandled C++ exception of type std::runtime_error: boom from the test";
}

void TestIssueReporter::crashLeavesAReport()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, signal);
    QFETCH(QString, what);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString reports = scratch.filePath(QStringLiteral("Issue Reports"));
    // The child's TMPDIR points at this folder, so it must exist before the child starts.
    QDir().mkpath(scratch.filePath(QStringLiteral("tmp")));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARVEX_CRASH_MODE"), QString::fromLatin1(mode));
    environment.insert(QStringLiteral("TARVEX_CRASH_DIR"), reports);
    // The child's own private home is never cleaned up after a crash: keep it inside ours.
    environment.insert(QStringLiteral("TMPDIR"), scratch.filePath(QStringLiteral("tmp")));
    // Under AddressSanitizer its own handlers would take the signals that the reporter is to see.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
        environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":handle_segv=0:handle_sigfpe=0"));
    child.setProcessEnvironment(environment);
    // The child runs only the crashChild slot. -nocrashhandler turns off the test library's own
    // crash handler, leaving the signals to the reporter.
    child.start(
        QCoreApplication::applicationFilePath(), {QStringLiteral("-nocrashhandler"), QStringLiteral("crashChild")});
    QVERIFY(child.waitForStarted());
    // The pid is read while the child is still running, because QProcess reports 0 once the
    // process has finished; the pid is part of the expected file name and text.
    const qint64 pid = child.processId();
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), signal); // it died of the signal, as it would have without the reporter

    // Only names matching the pattern count, so exactly one match means a single crash wrote a
    // single report.
    const QStringList files = QDir(reports).entryList({QStringLiteral("issue-*.txt")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first(), QStringLiteral("issue-20260314-092653-%1.txt").arg(pid)); // stamped by the clock
    QFile report(QDir(reports).filePath(files.first()));
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(report.readAll());
    QVERIFY2(text.contains(QStringLiteral("What happened: ") + what), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Application version: 9.9.9-test\n")));
    QVERIFY(text.contains(QStringLiteral("\nProcess: %1\n").arg(pid)));
    const qsizetype backtrace = text.indexOf(QStringLiteral("Backtrace:\n"));
    // The heading must not open the file. The version, process and cause lines come before it.
    QVERIFY(backtrace > 0);
    // At least three newlines from the heading onward means the heading line is followed by at
    // least two more lines.
    QVERIFY2(text.mid(backtrace).count(QLatin1Char('\n')) >= 3, qPrintable(text)); // some frames follow
    // The masked result must be empty: neither group nor others may read the report.
    QCOMPARE(report.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
}

void TestIssueReporter::reportsAreAnnouncedOnce()
{
    QTemporaryDir scratch;
    const QString reports = scratch.filePath(QStringLiteral("Issue Reports"));
    QDir().mkpath(reports);
    // notes.txt does not match the report pattern, so only two of the three files are expected to
    // count.
    for (const char *name : {"issue-20260101-000000-1.txt", "issue-20260102-000000-2.txt", "notes.txt"}) {
        QFile file(QDir(reports).filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QStringList first = IssueReporter::unannouncedReports(reports);
    QCOMPARE(first.size(), 2);
    // Once the first batch is marked, the same folder yields nothing. A report added afterwards
    // comes back alone, as an absolute path.
    IssueReporter::markAnnounced(first);
    QVERIFY(IssueReporter::unannouncedReports(reports).isEmpty());

    QFile later(QDir(reports).filePath(QStringLiteral("issue-20260103-000000-3.txt")));
    QVERIFY(later.open(QIODevice::WriteOnly));
    later.close();
    QCOMPARE(IssueReporter::unannouncedReports(reports), QStringList {QFileInfo(later).absoluteFilePath()});
}

TARVEX_TEST_GUILESS_MAIN(TestIssueReporter)
#include "tst_issuereporter.moc"
