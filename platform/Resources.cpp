/*
 * Finds the folder of shipped files by trying fixed places relative to the executable, and builds
 * paths to files inside it.
 */
#include "platform/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tarvex::Resources {

QString bundleIdentifier()
{
    return QStringLiteral("io.tarvex.Tarvex");
}

QString directory()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    const QStringList candidates = {
        appDir + QStringLiteral("/resources"),
        appDir + QStringLiteral("/../share/tarvex"),
        appDir + QStringLiteral("/../Resources"),
    };
    // The first existing candidate in list order wins; canonicalPath resolves the "..".
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isDir())
            return QDir(candidate).canonicalPath();
    }
    return {};
}

QString path(const QString &fileName)
{
    const QString dir = directory();
    if (dir.isEmpty())
        return {};
    const QString candidate = dir + QLatin1Char('/') + fileName;
    // Empty when the file is missing, not just when the folder is.
    return QFileInfo::exists(candidate) ? candidate : QString();
}

} // namespace tarvex::Resources
