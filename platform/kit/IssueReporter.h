#pragma once

#include <QString>
#include <QStringList>

namespace tarvex {

// Writes a report when the process dies of an unhandled C++ exception or a fatal signal (SIGSEGV,
// SIGABRT, SIGBUS, SIGFPE, SIGILL), then lets it end as it would have: the default action of the
// signal, or the previous terminate handler. The report names what happened, the application version
// and a backtrace.
class IssueReporter
{
public:
    // <data directory>/Issue Reports
    static QString reportDirectory(const QString &dataDirectory);

    // Installs the handlers once per process; the report path and every buffer are prepared here so that
    // the handlers make only async-signal-safe calls. False when the folder cannot be made.
    static bool install(const QString &reportDirectory, const QString &applicationVersion);

    // The path this process's report would be written to (empty before install).
    static QString reportPath();

    // Reports in the folder that the user has not been told about yet, oldest first, and marking them told.
    // What was told is kept in the user default "IssueReporterAnnouncedReports".
    static QStringList unannouncedReports(const QString &reportDirectory);
    static void markAnnounced(const QStringList &reports);
};

} // namespace tarvex
