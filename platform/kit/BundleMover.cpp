/*
 * Moves the running application bundle into the folder a MoveDecision names and restarts it from
 * there. move() first checks that the target is the bundle's own name inside that folder, then
 * either copies the bundle itself (trashing an old copy, copying under a hidden staging name and
 * renaming it into place) or runs mkdir, rm and cp one after another through pkexec. After the
 * copy it removes the old bundle, arranges the relaunch and ends the process. Every step that
 * touches other processes goes through the static Hooks table, which starts with the defaults here
 * and is restored by resetHooks.
 */
#include "platform/kit/BundleMover.h"

#include "platform/Log.h"
#include "platform/kit/MoveDecision.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvex {

namespace {

// pkexec's exit status when the user dismissed the authentication dialog or was not authorized.
constexpr int PkexecDismissed = 126;
constexpr int PkexecNotAuthorized = 127;

void info(const QString &line)
{
    Log::system(QStringLiteral("INFO -- ") + line);
}
void warning(const QString &line)
{
    Log::system(QStringLiteral("WARNING -- ") + line);
}
void error(const QString &line)
{
    Log::system(QStringLiteral("ERROR -- ") + line);
}

// The system's own tool, never one found through the user's PATH.
QString systemTool(const QString &name)
{
    // Looks only in /usr/bin and /bin; a tool in neither gives an empty string, which move() and
    // runWithPkexec treat as a failure.
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

BundleMover::Hooks defaultHooks()
{
    BundleMover::Hooks hooks;
    hooks.relaunch = [](const QString &executable) { BundleMover::relaunchAfterExit(executable); };
    hooks.terminate = [] {
        // Queued, so the exit happens once control is back in the event loop, after move() has
        // returned its outcome.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    };
    hooks.runPrivileged = &BundleMover::runWithPkexec;
    hooks.isRunning = &BundleMover::isRunningFrom;
    return hooks;
}

bool copyTree(const QString &source, const QString &target, QString *why)
{
    std::error_code code;
    namespace fs = std::filesystem;
    // Copies recursively and keeps symbolic links as links instead of following them; errors
    // arrive in code, not as exceptions. why must not be null.
    fs::copy(fs::path(QFile::encodeName(source).toStdString()), fs::path(QFile::encodeName(target).toStdString()),
        fs::copy_options::recursive | fs::copy_options::copy_symlinks, code);
    if (code) {
        *why = QString::fromLocal8Bit(code.message().c_str());
        return false;
    }
    return true;
}

bool removeTree(const QString &path)
{
    std::error_code code;
    // remove_all on a path that does not exist reports no error, so a missing tree counts as
    // removed.
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), code);
    return !code;
}

// Logs the reason, passes it on when message is non-null, and gives Failed so that callers can
// return it directly.
BundleMover::Outcome fail(QString *message, const QString &why)
{
    error(why);
    if (message)
        *message = why;
    return BundleMover::Outcome::Failed;
}

} // namespace

BundleMover::Hooks &BundleMover::hooks()
{
    // Built on first use and shared by every call; tests replace members through the returned
    // reference.
    static Hooks hooks = defaultHooks();
    return hooks;
}

void BundleMover::resetHooks()
{
    hooks() = defaultHooks();
}

BundleMover::Outcome BundleMover::move(
    const QString &bundlePath, const QString &executableName, const MoveDecision &decision, QString *message)
{
    // cleanPath drops a trailing slash, so the fileName comparison below sees the bundle's name.
    const QString source = QDir::cleanPath(bundlePath);
    const QString folder = decision.destinationFolder;
    const QString target = decision.destinationPath;
    // The only path ever removed at the destination is the bundle's own name inside the folder.
    if (folder.isEmpty() || QFileInfo(target).fileName() != QFileInfo(source).fileName()
        || QFileInfo(target).absolutePath() != folder || !target.endsWith(QLatin1String(".app")))
        return fail(message, QStringLiteral("No destination for %1").arg(source));
    // Refused when either path contains the other, since the copy or the removal of the source
    // would then reach into the other.
    if (MoveDecision::isInside(target, source) || MoveDecision::isInside(source, target))
        return fail(message, QStringLiteral("%1 is already at its destination").arg(source));

    info(QStringLiteral("Moving %1 to %2").arg(source, folder));
    const QFileInfo existing(target);
    // exists() follows links and is false for a dangling one, so isSymLink also catches a link
    // left at the target.
    const bool copyExists = existing.exists() || existing.isSymLink();

    if (!decision.needsAuthorization) {
        if (copyExists) {
            // When the copy at the destination is already running, this process just ends; nothing
            // is trashed or copied.
            if (hooks().isRunning(target)) {
                info(QStringLiteral("Switching to the copy already running from %1").arg(target));
                hooks().terminate();
                return Outcome::SwitchedToRunningCopy;
            }
            // The old copy goes to the Trash, not deleted, so the user can still get it back.
            if (!QFile::moveToTrash(target))
                return fail(message, QStringLiteral("Could not move the copy at %1 to the Trash").arg(target));
            info(QStringLiteral("Moved the copy at %1 to the Trash").arg(target));
        }
        if (!QDir().mkpath(folder))
            return fail(message, QStringLiteral("Could not create %1").arg(folder));
        // Copied under a hidden name first, so that a failed copy never looks like an application.
        const QString staging = folder + QStringLiteral("/.") + QFileInfo(source).fileName()
            + QStringLiteral(".partial-") + QString::number(QCoreApplication::applicationPid());
        // The staging name is hidden and carries this process's id, e.g.
        // folder/.App.app.partial-4321; removing it first clears anything left from an earlier run
        // with the same id.
        removeTree(staging);
        QString why;
        if (!copyTree(source, staging, &why)) {
            removeTree(staging);
            return fail(message, QStringLiteral("Could not copy %1 to %2: %3").arg(source, target, why));
        }
        // Staging and target are in the same folder, so the rename puts the finished copy in place
        // in one step.
        if (::rename(QFile::encodeName(staging).constData(), QFile::encodeName(target).constData()) != 0) {
            removeTree(staging);
            return fail(message,
                QStringLiteral("Could not copy %1 to %2: %3")
                    .arg(source, target, QString::fromLocal8Bit(std::strerror(errno))));
        }
    } else {
        info(QStringLiteral("Asking for an administrator's authorization to write %1").arg(folder));
        // Steps run in order through runPrivileged: mkdir only when the folder is missing, rm only
        // when something is at the target. Each "--" ends option parsing, so a path starting with
        // '-' is not read as an option.
        std::vector<std::pair<QString, QStringList>> steps;
        if (!QFileInfo(folder).isDir())
            steps.push_back(
                {systemTool(QStringLiteral("mkdir")), {QStringLiteral("-p"), QStringLiteral("--"), folder}});
        if (copyExists)
            steps.push_back({systemTool(QStringLiteral("rm")), {QStringLiteral("-rf"), QStringLiteral("--"), target}});
        // -a keeps links, modes and times; -T makes target the copy itself rather than a folder to
        // copy into.
        steps.push_back({systemTool(QStringLiteral("cp")),
            {QStringLiteral("-a"), QStringLiteral("-T"), QStringLiteral("--"), source, target}});
        for (const auto &[program, arguments] : steps) {
            // A tool missing from /usr/bin and /bin fails the move at that step; the steps before
            // it have already run.
            if (program.isEmpty())
                return fail(message, QStringLiteral("A system tool for the move is missing"));
            const int status = hooks().runPrivileged(program, arguments);
            // A dismissed or refused authorization cancels instead of failing and is not logged as
            // an error; the effects of earlier steps stay.
            if (status == PkexecDismissed || status == PkexecNotAuthorized) {
                info(QStringLiteral("The authorization was not given; the application stays where it is"));
                return Outcome::Cancelled;
            }
            if (status != 0)
                return fail(message,
                    QStringLiteral("%1 %2 failed with status %3")
                        .arg(program, arguments.join(QLatin1Char(' ')))
                        .arg(status));
        }
    }
    info(QStringLiteral("Copied %1 to %2").arg(source, target));

    // A failed removal only warns: the copy is already in place and is still started.
    if (!removeTree(source))
        warning(QStringLiteral("Could not remove the application at its old place %1").arg(source));

    const QString executable = target + QLatin1Char('/') + executableName;
    info(QStringLiteral("Starting %1 once this process has ended").arg(executable));
    // relaunch comes first: its waiter starts the new executable only after this process has
    // exited, which terminate then brings about.
    hooks().relaunch(executable);
    hooks().terminate();
    return Outcome::Moved;
}

// Double fork: the first child forks again and exits at once, so the waiter is no child of this
// process and only the first child is reaped here. The grandchild blocks reading the pipe until
// its end of file, which comes once every copy of the write end is closed, then execs the
// executable.
bool BundleMover::relaunchAfterExit(const QString &executable, const QStringList &arguments)
{
    // Everything the waiter needs is built before fork(): after it only async-signal-safe calls are made.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(executable));
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps the write end out of any program this process starts later, so only this
    // process's end ties down the waiter.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    if (child == 0) {
        // Only the grandchild goes on, in a session of its own after setsid; every descriptor from
        // 4 up is closed below.
        if (::fork() != 0)
            ::_exit(0);
        ::setsid();
        // Keep only the standard streams and the read end, so that nothing of this process (its
        // listening sockets, say) outlives it in the waiter.
        if (::dup2(pipeFds[0], 3) < 0)
            ::_exit(127);
        ::fcntl(3, F_SETFD, FD_CLOEXEC);
        ::close_range(4, ~0U, 0);
        char byte;
        // EINTR retries the read; end of file or any other error ends the wait and the executable
        // is started.
        for (;;) {
            const ssize_t n = ::read(3, &byte, 1);
            if (n == 0 || (n < 0 && errno != EINTR))
                break;
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[0]);
    int status = 0;
    // The first child exits right after its fork, so this wait is short; it is retried on EINTR.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    // The write end stays open, close-on-exec, until this process ends.
    return true;
}

// Scans /proc for numeric entries other than this process and resolves each exe link; a link that
// cannot be read gives an empty string.
bool BundleMover::isRunningFrom(const QString &bundlePath)
{
    const QString own = QString::number(QCoreApplication::applicationPid());
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : processes) {
        if (pid == own || pid.isEmpty() || !pid.front().isDigit())
            continue;
        const QString executable = QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).symLinkTarget();
        if (MoveDecision::isInside(executable, bundlePath))
            return true;
    }
    return false;
}

int BundleMover::runWithPkexec(const QString &program, const QStringList &arguments)
{
    // Gives -1 when pkexec is missing, fails to start or does not exit normally; else pkexec's
    // exit status, which includes 126 and 127 for an authorization not given.
    const QString pkexec = systemTool(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) {
        error(QStringLiteral("pkexec is not installed; cannot ask for an administrator's authorization"));
        return -1;
    }
    QProcess process;
    process.setProgram(pkexec);
    process.setArguments(QStringList {program} + arguments);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QEventLoop loop;
    // The nested loop ends on finished, or on an error only when the start failed.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });
    // Input events are held back while waiting so that no other action starts; the state check
    // keeps a failed start from entering a loop nothing would quit.
    process.start();
    // The authentication dialog is the user's to answer; the window keeps drawing meanwhile.
    if (process.state() != QProcess::NotRunning)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (process.exitStatus() != QProcess::NormalExit || process.error() == QProcess::FailedToStart)
        return -1;
    return process.exitCode();
}

} // namespace tarvex
