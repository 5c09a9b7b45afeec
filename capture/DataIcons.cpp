#include "capture/Data.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Resources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>

#include <array>
#include <atomic>
#include <mutex>

namespace tarvex {

namespace {

bool isUsableBundleIdentifier(const QString &identifier)
{
    if (identifier.isEmpty() || identifier == QLatin1String(".") || identifier == QLatin1String(".."))
        return false;
    if (identifier.contains(QLatin1Char('/')) || identifier.contains(QChar(u'\0')))
        return false;
    // One path component: the file systems here refuse names longer than 255 bytes.
    return identifier.toUtf8().size() <= 255;
}

// Clears the way for a regular file at the path: a link is removed (never followed), a directory
// with its contents. A regular file stays, to be replaced atomically.
void removeNonFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        QFile::remove(path);
    else if (info.isDir())
        QDir(path).removeRecursively();
    else if (info.exists() && !info.isFile())
        QFile::remove(path);
}

// Counts the saves of this process, which the device link's remembered looks at icon files then
// give up, so that an icon saved here is seen at once.
std::atomic<quint64> g_iconSaves {0};

// A disk that stays full fails every icon that the apps send alike: a reason is logged once, and
// again only after another reason or a save that worked.
struct FailedSaves
{
    std::mutex mutex;
    QString lastReason;
};

FailedSaves &failedSaves()
{
    static FailedSaves saves;
    return saves;
}

void logFailedSave(const QString &path, const QString &reason)
{
    FailedSaves &saves = failedSaves();
    {
        std::lock_guard lock(saves.mutex);
        if (saves.lastReason == reason)
            return;
        saves.lastReason = reason;
    }
    Log::system(QStringLiteral("Tarvex: cannot save the icon %1: %2").arg(path, reason));
}

void forgetFailedSaves()
{
    FailedSaves &saves = failedSaves();
    std::lock_guard lock(saves.mutex);
    saves.lastReason.clear();
}

// Writes all of the bytes or gives false. A short write (a disk filling up) is retried, so that the
// call that fails leaves the system's reason in the file's errorString.
bool writeAll(QSaveFile &file, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 written = file.write(data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Prepares the icon's directory, then writes through `write` into a temporary file that replaces the
// icon in one rename, so that a reader sees the old icon or the new one, never part of one. A failed
// write leaves the old icon in place and no temporary file, and logs one line with its reason (the
// writer's, else the file's). True when the new icon is in place.
template <class Writer> bool replaceIcon(const QString &path, Writer write)
{
    // Whatever the outcome, the device link looks at the file again.
    const auto looked = qScopeGuard([] { g_iconSaves.fetch_add(1, std::memory_order_release); });
    QDir().mkpath(QFileInfo(path).path());
    removeNonFile(path);
    QSaveFile file(path);
    // Unbuffered, so that a failing write reports its own error rather than a later flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        logFailedSave(path, file.errorString());
        return false;
    }
    QString reason;
    if (!write(file, reason)) {
        logFailedSave(path, reason.isEmpty() ? file.errorString() : reason);
        file.cancelWriting(); // the temporary file goes with `file`
        return false;
    }
    if (!file.commit()) {
        logFailedSave(path, file.errorString());
        return false;
    }
    forgetFailedSaves();
    return true;
}

// <data dir>/<our bundle id>, or nothing when either is missing.
QString iconRootDirectory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {};
    const QString own = Resources::bundleIdentifier();
    if (own.isEmpty())
        return {};
    return base + QLatin1Char('/') + own;
}

} // namespace

QString Data::iconPathForBundleIdentifier(const QString &bundleIdentifier) const
{
    if (!isUsableBundleIdentifier(bundleIdentifier))
        return {};
    const QString root = iconRootDirectory();
    if (root.isEmpty())
        return {};
    return root + QLatin1Char('/') + bundleIdentifier + QStringLiteral("/png");
}

QUrl Data::iconURLForBundleIdentifier(const QString &bundleIdentifier) const
{
    const QString path = iconPathForBundleIdentifier(bundleIdentifier);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return {};
    return QUrl::fromLocalFile(path);
}

bool Data::hasCachedIcon(const QString &bundleIdentifier) const
{
    // Each decoding thread remembers its last looks at the icons of the few apps it serves, so that a
    // flood of requests costs a look at a file only every iconRecheckIntervalMSecs per app.
    struct Look
    {
        QString bundleIdentifier;
        QString path;
        bool looked = false;
        bool exists = false;
        qint64 atMSecs = 0;
        quint64 saves = 0;
    };
    thread_local std::array<Look, 8> looks;
    thread_local size_t nextLook = 0;

    Look *look = nullptr;
    for (Look &candidate : looks) {
        if (!candidate.path.isNull() && candidate.bundleIdentifier == bundleIdentifier) {
            look = &candidate;
            break;
        }
    }
    if (!look) {
        const QString path = iconPathForBundleIdentifier(bundleIdentifier);
        if (path.isEmpty())
            return false;
        look = &looks[nextLook++ % looks.size()];
        *look = Look {bundleIdentifier, path};
    }
    // Read before the look, so that a save landing during it brings another look next time.
    const quint64 saves = g_iconSaves.load(std::memory_order_acquire);
    const qint64 now = Clock::nowMSecsSinceEpoch();
    if (!look->looked || look->saves != saves || now < look->atMSecs
        || now - look->atMSecs >= iconRecheckIntervalMSecs) {
        look->exists = QFileInfo::exists(look->path);
        look->looked = true;
        look->atMSecs = now;
        look->saves = saves;
    }
    return look->exists;
}

void Data::saveIconData(const QByteArray &bytes, const QString &bundleIdentifier) const
{
    const QString path = iconPathForBundleIdentifier(bundleIdentifier);
    if (path.isEmpty())
        return;
    replaceIcon(path, [&bytes](QSaveFile &file, QString &) { return writeAll(file, bytes.constData(), bytes.size()); });
}

void Data::saveIcon(const QString &sourcePath, const QString &bundleIdentifier) const
{
    const QString path = iconPathForBundleIdentifier(bundleIdentifier);
    if (path.isEmpty())
        return;
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        logFailedSave(path, sourcePath + QStringLiteral(": ") + source.errorString());
        return;
    }
    replaceIcon(path, [&source, &sourcePath](QSaveFile &file, QString &reason) {
        char buffer[64 * 1024];
        for (;;) {
            const qint64 n = source.read(buffer, sizeof buffer);
            if (n < 0) {
                reason = sourcePath + QStringLiteral(": ") + source.errorString();
                return false;
            }
            if (n == 0)
                return true;
            if (!writeAll(file, buffer, n))
                return false;
        }
    });
}

} // namespace tarvex
