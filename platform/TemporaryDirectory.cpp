#include "platform/TemporaryDirectory.h"

#include "platform/Resources.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex::TemporaryDirectory {

namespace {

// Makes the folder if needed and answers whether it is ours alone. A folder of ours with looser
// permissions is tightened; one that belongs to someone else, or a link, is refused.
bool ensurePrivate(const QString &directory)
{
    const QByteArray native = QFile::encodeName(directory);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info
    {
    };
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return isPrivateDirectory(directory);
}

} // namespace

bool isPrivateDirectory(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

QString path()
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (QDir::isAbsolutePath(runtime) && isPrivateDirectory(runtime)) {
        const QString candidate = QDir::cleanPath(runtime) + QLatin1Char('/') + Resources::bundleIdentifier();
        if (ensurePrivate(candidate))
            return candidate;
    }
    const QString candidate
        = QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/tarvex-") + QString::number(::getuid());
    return ensurePrivate(candidate) ? candidate : QString();
}

} // namespace tarvex::TemporaryDirectory
