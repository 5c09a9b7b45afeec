#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace tarvex {

// The usage log: one JSON object per line and per launch, kept on this machine.
class UsageReport
{
public:
    // <data directory>/Usage Reports/usage.jsonl
    static QString logPath(const QString &dataDirectory);

    // {"application":..., "version":..., "system_name":..., "system_version":..., "time":...}, no newline.
    static QByteArray line(const QString &applicationVersion, const QDateTime &time);

    // Appends the line and a newline to the log, creating its folder; true when all of it was written.
    static bool append(const QString &logPath, const QByteArray &line);
};

} // namespace tarvex
