/*
 * Writes a plain-text issue report when the process dies of a fatal signal or an unhandled C++
 * exception, and later lists reports from earlier runs not yet shown to the user. install() fills
 * static buffers with the report path and version, sets up an alternate signal stack, warms up
 * backtrace(), and registers the signal and terminate handlers. Both handlers end in writeReport,
 * which uses only those buffers and plain system calls. unannouncedReports and markAnnounced share
 * a user-defaults list of announced paths, from which reports whose files are gone are dropped.
 */
#include "platform/kit/IssueReporter.h"

#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace tarvex {

namespace {

const QString AnnouncedKey = QStringLiteral("IssueReporterAnnouncedReports");

// Only these signals get the handler; all others keep their actions.
constexpr int FatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int MaxFrames = 128;

// Everything the handlers touch is prepared at install time: no allocation happens after a crash.
char g_path[4096];
char g_version[128];
char g_exceptionText[1024];
void *g_frames[MaxFrames];
// Lets the handler run after a stack overflow, when the normal stack has no room left.
alignas(16) char g_alternateStack[64 * 1024];
std::atomic<bool> g_installed {false};
std::atomic<int> g_writer {0}; // 0 nobody, 1 writing, 2 written
// Called after the report, so a terminate handler set before install still runs.
std::terminate_handler g_previousTerminate = nullptr;
// The writer flag is used inside signal handlers, where only a lock-free atomic is usable.
static_assert(std::atomic<int>::is_always_lock_free);

// Copies at most capacity - 1 bytes and always terminates; a null source gives an empty string.
// capacity must be at least 1.
void copyText(char *target, size_t capacity, const char *source)
{
    size_t i = 0;
    for (; source && source[i] && i + 1 < capacity; ++i)
        target[i] = source[i];
    target[i] = '\0';
}

// write may take only part of the text, so it loops; it stops on an error or a zero count.
void writeText(int fd, const char *text)
{
    size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= size_t(written);
    }
}

// Collects digits least significant first and writes them reversed, in hex with "0x"; e.g. 26 in
// base 16 collects 'a' then '1' and writes "0x1a". A 64-bit value needs at most 20 decimal digits,
// within the 32 slots.
void writeNumber(int fd, unsigned long long value, unsigned base = 10)
{
    char digits[32];
    int n = 0;
    do {
        const unsigned digit = unsigned(value % base);
        digits[n++] = char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value && n < int(sizeof digits));
    char text[34];
    int i = 0;
    if (base == 16) {
        text[i++] = '0';
        text[i++] = 'x';
    }
    while (n > 0)
        text[i++] = digits[--n];
    text[i] = '\0';
    writeText(fd, text);
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV (segmentation fault)";
    case SIGABRT:
        return "SIGABRT (abort)";
    case SIGBUS:
        return "SIGBUS (bus error)";
    case SIGFPE:
        return "SIGFPE (arithmetic error)";
    case SIGILL:
        return "SIGILL (illegal instruction)";
    default:
        return "unknown signal";
    }
}

// Async-signal-safe. Only the first caller writes; a second thread that crashes meanwhile waits briefly
// so that it does not end the process before the report is complete.
void writeReport(const char *whatHappened, int signal, const void *address)
{
    int expected = 0;
    // Only the caller that turns 0 into 1 writes.
    if (!g_writer.compare_exchange_strong(expected, 1)) {
        // Others wait at most 100 × 20 ms = 2 s while the writer is busy, then return without
        // writing.
        for (int i = 0; i < 100 && g_writer.load() == 1; ++i) {
            const timespec pause {0, 20 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        return;
    }
    // Owner-only and truncated, since the report holds addresses and a backtrace.
    const int fd = ::open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeText(fd, "Tarvex issue report\nWhat happened: ");
        writeText(fd, whatHappened);
        if (signal) {
            writeText(fd, "fatal signal ");
            writeNumber(fd, unsigned(signal));
            writeText(fd, " ");
            writeText(fd, signalName(signal));
            if (address) {
                writeText(fd, " at address ");
                writeNumber(fd, reinterpret_cast<uintptr_t>(address), 16);
            }
        }
        writeText(fd, "\nApplication version: ");
        writeText(fd, g_version);
        writeText(fd, "\nProcess: ");
        writeNumber(fd, unsigned(::getpid()));
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        writeText(fd, "\nTime: ");
        writeNumber(fd, (unsigned long long)now.tv_sec);
        writeText(fd, " seconds since 1970-01-01 00:00:00 UTC\nBacktrace:\n");
        // Frames go into the preallocated array and their symbols straight to the file, with no
        // allocation.
        const int frames = ::backtrace(g_frames, MaxFrames);
        ::backtrace_symbols_fd(g_frames, frames, fd);
        ::fsync(fd);
        ::close(fd);
    }
    // Set even when open failed, so waiting threads are released.
    g_writer.store(2);
}

void restoreDefault(int signal)
{
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

void handleSignal(int signal, siginfo_t *info, void *)
{
    const bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
    // The address is given only for faults; for SIGABRT it means nothing.
    writeReport("", signal, fault && info ? info->si_addr : nullptr);
    // The default action is restored first so the second delivery ends the process instead of
    // coming back here. si_code <= 0 marks a signal sent by kill or raise, which would not come
    // again on return.
    restoreDefault(signal);
    // A fault returns to the faulting instruction and dies of it again under the default action; a raised
    // signal is sent again, to be delivered once this handler returns.
    if (!fault || (info && info->si_code <= 0))
        ::raise(signal);
}

// Installed by set_terminate: describes the current exception, if any, with its demangled type and
// what() text, writes the report, then hands over to the previous handler or aborts.
void handleTerminate()
{
    // Not a signal context: finding the exception's text may allocate, but the report itself does not.
    char what[sizeof g_exceptionText];
    copyText(what, sizeof what, "unhandled C++ exception");
    // Rethrown only to catch it as std::exception and read what().
    if (std::exception_ptr current = std::current_exception()) {
        const std::type_info *type = abi::__cxa_current_exception_type();
        try {
            std::rethrow_exception(current);
        } catch (const std::exception &e) {
            // The mangled name is a fallback, replaced by the demangled one when __cxa_demangle
            // succeeds; its malloc'd buffer is freed.
            copyText(g_exceptionText, sizeof g_exceptionText, type ? type->name() : "std::exception");
            int status = 0;
            if (char *demangled = type ? abi::__cxa_demangle(type->name(), nullptr, nullptr, &status) : nullptr) {
                copyText(g_exceptionText, sizeof g_exceptionText, demangled);
                std::free(demangled);
            }
            // Each append is bounded by the space left, so a long message is cut at the buffer's
            // size.
            std::strncat(what, " of type ", sizeof what - std::strlen(what) - 1);
            std::strncat(what, g_exceptionText, sizeof what - std::strlen(what) - 1);
            std::strncat(what, ": ", sizeof what - std::strlen(what) - 1);
            std::strncat(what, e.what(), sizeof what - std::strlen(what) - 1);
        } catch (...) {
            std::strncat(what, " of a type not derived from std::exception", sizeof what - std::strlen(what) - 1);
        }
    } else {
        copyText(what, sizeof what, "std::terminate called without an active exception");
    }
    copyText(g_exceptionText, sizeof g_exceptionText, what);
    writeReport(g_exceptionText, 0, nullptr);
    // The process ends as it would have; the abort that follows finds the report written and adds none.
    if (g_previousTerminate)
        g_previousTerminate();
    // Reached when there is no previous handler or it returns.
    std::abort();
}

} // namespace

QString IssueReporter::reportDirectory(const QString &dataDirectory)
{
    return dataDirectory + QStringLiteral("/Issue Reports");
}

bool IssueReporter::install(const QString &reportDirectory, const QString &applicationVersion)
{
    // A second install changes nothing and reports success; the first one's path and version stay.
    if (g_installed.load())
        return true;
    if (!QDir().mkpath(reportDirectory))
        return false;
    // Only the owner may read, write or enter the report directory.
    QFile::setPermissions(reportDirectory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // UTC time to the second plus the process id, so two processes started in the same second get
    // different files.
    const QString name = QStringLiteral("issue-%1-%2.txt")
                             .arg(Clock::now().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")))
                             .arg(QCoreApplication::applicationPid());
    const QByteArray path = QFile::encodeName(QDir(reportDirectory).absoluteFilePath(name));
    // The path must fit with its terminator; a longer one fails install instead of being cut
    // short.
    if (size_t(path.size()) >= sizeof g_path)
        return false;
    copyText(g_path, sizeof g_path, path.constData());
    copyText(g_version, sizeof g_version, applicationVersion.toUtf8().constData());

    // backtrace() loads its unwinder on first use, which is not safe inside a signal handler.
    ::backtrace(g_frames, MaxFrames);

    stack_t stack {};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    ::sigaltstack(&stack, nullptr);

    // SA_SIGINFO brings the fault address, SA_ONSTACK runs the handler on the alternate stack.
    for (int signal : FatalSignals) {
        struct sigaction action
        {
        };
        action.sa_sigaction = handleSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    g_previousTerminate = std::set_terminate(handleTerminate);
    g_installed.store(true);
    return true;
}

QString IssueReporter::reportPath()
{
    // Empty until install has succeeded.
    return g_installed.load() ? QFile::decodeName(g_path) : QString();
}

QStringList IssueReporter::unannouncedReports(const QString &reportDirectory)
{
    const QStringList announced = UserDefaults::standard().stringListForKey(AnnouncedKey);
    // Oldest first: Time sorts newest first and Reversed turns that round.
    const QFileInfoList entries
        = QDir(reportDirectory)
              .entryInfoList({QStringLiteral("issue-*.txt")}, QDir::Files, QDir::Time | QDir::Reversed);
    const QString own = reportPath();
    QStringList reports;
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        // This run's own report path is left out, as are paths already announced.
        if (path != own && !announced.contains(path))
            reports << path;
    }
    return reports;
}

void IssueReporter::markAnnounced(const QStringList &reports)
{
    QStringList announced;
    // Forget reports that are gone, so that the list does not grow without bound.
    for (const QString &path : UserDefaults::standard().stringListForKey(AnnouncedKey)) {
        if (QFileInfo::exists(path))
            announced << path;
    }
    // Paths already in the list are not added twice; the list is then saved and synchronized so it
    // persists.
    for (const QString &path : reports) {
        if (!announced.contains(path))
            announced << path;
    }
    UserDefaults::standard().setStringList(AnnouncedKey, announced);
    UserDefaults::standard().synchronize();
}

} // namespace tarvex
