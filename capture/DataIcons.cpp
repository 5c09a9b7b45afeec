#include "capture/Data.h"

#include "platform/Log.h"
#include "platform/Resources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <QSet>

#include <atomic>
#include <mutex>
#include <shared_mutex>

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

void logFailedSave(const QString &path, const QString &reason)
{
    Log::system(QStringLiteral("Tarvex: cannot save the icon %1: %2").arg(path, reason));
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

// The bundle identifiers with a cached icon, kept in memory so that the device link's check for
// every message costs no file-system call: read from the cache directory on first use, then told of
// every icon this process saves. Process-wide like the directory itself. Any thread.
class IconIndex
{
public:
    static IconIndex &shared()
    {
        static IconIndex index;
        return index;
    }

    bool contains(const QString &bundleIdentifier)
    {
        std::call_once(m_loaded, [this] { load(); });
        std::shared_lock lock(m_mutex);
        return m_identifiers.contains(bundleIdentifier);
    }

    void insert(const QString &bundleIdentifier)
    {
        std::call_once(m_loaded, [this] { load(); });
        {
            std::unique_lock lock(m_mutex);
            m_identifiers.insert(bundleIdentifier);
        }
        m_generation.fetch_add(1, std::memory_order_release);
    }

    // What a look at the file found: the index follows it, so that an icon deleted by hand is asked
    // for again. A change is made only after a second look under the lock, so that a save landing
    // in between is not undone.
    void follow(const QString &bundleIdentifier, const QString &path, bool exists)
    {
        std::call_once(m_loaded, [this] { load(); });
        {
            std::shared_lock lock(m_mutex);
            if (m_identifiers.contains(bundleIdentifier) == exists)
                return;
        }
        {
            std::unique_lock lock(m_mutex);
            const bool existsNow = QFileInfo::exists(path);
            if (m_identifiers.contains(bundleIdentifier) == existsNow)
                return;
            if (existsNow)
                m_identifiers.insert(bundleIdentifier);
            else
                m_identifiers.remove(bundleIdentifier);
        }
        m_generation.fetch_add(1, std::memory_order_release);
    }

    quint64 generation() const { return m_generation.load(std::memory_order_acquire); }

private:
    void load()
    {
        const QString root = iconRootDirectory();
        if (root.isEmpty())
            return;
        const QStringList names = QDir(root).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        std::unique_lock lock(m_mutex);
        for (const QString &name : names) {
            if (isUsableBundleIdentifier(name)
                && QFileInfo::exists(root + QLatin1Char('/') + name + QStringLiteral("/png")))
                m_identifiers.insert(name);
        }
    }

    std::once_flag m_loaded;
    std::shared_mutex m_mutex;
    QSet<QString> m_identifiers;
    std::atomic<quint64> m_generation {0};
};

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
    if (path.isEmpty())
        return {};
    const bool exists = QFileInfo::exists(path);
    IconIndex::shared().follow(bundleIdentifier, path, exists);
    return exists ? QUrl::fromLocalFile(path) : QUrl();
}

bool Data::hasCachedIcon(const QString &bundleIdentifier) const
{
    return isUsableBundleIdentifier(bundleIdentifier) && IconIndex::shared().contains(bundleIdentifier);
}

quint64 Data::iconCacheGeneration()
{
    return IconIndex::shared().generation();
}

void Data::saveIconData(const QByteArray &bytes, const QString &bundleIdentifier) const
{
    const QString path = iconPathForBundleIdentifier(bundleIdentifier);
    if (path.isEmpty())
        return;
    if (replaceIcon(
            path, [&bytes](QSaveFile &file, QString &) { return writeAll(file, bytes.constData(), bytes.size()); }))
        IconIndex::shared().insert(bundleIdentifier);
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
    const bool saved = replaceIcon(path, [&source, &sourcePath](QSaveFile &file, QString &reason) {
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
    if (saved)
        IconIndex::shared().insert(bundleIdentifier);
}

} // namespace tarvex
