/*
 * Builds one compact JSON line that describes this launch (bundle identifier, version, system,
 * kernel, time) and appends it to a per-user log file.
 */
#include "platform/kit/UsageReport.h"

#include "platform/Resources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace tarvex {

QString UsageReport::logPath(const QString &dataDirectory)
{
    return dataDirectory + QStringLiteral("/Usage Reports/usage.jsonl");
}

QByteArray UsageReport::line(const QString &applicationVersion, const QDateTime &time)
{
    // The time is written in UTC with milliseconds, whatever zone the given time carries.
    const QJsonObject object {
        {QStringLiteral("application"), Resources::bundleIdentifier()},
        {QStringLiteral("version"), applicationVersion},
        {QStringLiteral("system_name"), QSysInfo::prettyProductName()},
        {QStringLiteral("system_version"), QSysInfo::productVersion()},
        {QStringLiteral("kernel"), QString(QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion())},
        {QStringLiteral("time"), time.toUTC().toString(Qt::ISODateWithMs)},
    };
    // Compact output has no newline of its own; append adds the one that ends the line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool UsageReport::append(const QString &logPath, const QByteArray &line)
{
    if (!QDir().mkpath(QFileInfo(logPath).absolutePath()))
        return false;
    QFile file(logPath);
    // Unbuffered makes the single write below go straight to the file instead of through QFile's
    // own buffer.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    // One write call, so that two processes appending at once do not interleave within a line.
    const QByteArray bytes = line + '\n';
    return file.write(bytes) == bytes.size() && file.flush();
}

} // namespace tarvex
