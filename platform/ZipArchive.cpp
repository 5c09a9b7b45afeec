/*
 * Unpacks a zip archive with minizip into an existing folder and keeps every write inside that
 * folder. extract resolves the destination to a real path and hands the open archive to
 * Extraction, which visits entries in archive order. For each entry it checks the stored name,
 * resolves the parent folders with walk (creating missing ones), removes whatever is in the way,
 * and writes a file or a symbolic link. walk expands symbolic links itself, so a path is judged by
 * where it actually leads. After the last entry, links are checked again, and folder permissions
 * and dates are applied only once all writing is done.
 */
#include "platform/ZipArchive.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QTime>

#include <minizip/unzip.h>

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex {

namespace {

// Compared with the high byte of an entry's version field; on a match, the upper 16 bits of the
// external attributes are read as a Unix mode.
constexpr int kUnixHost = 3;
// Longest symbolic link target accepted, in bytes. It is also the size of each readlink buffer, so
// a target that fills the buffer is rejected in walk because it may have been cut off.
constexpr qint64 kMaxLinkTarget = 4096;
// Caps link expansions in one walk, so a link cycle ends as Escapes instead of looping forever.
constexpr int kMaxLinkHops = 32;

using Components = QList<QByteArray>;

// Splits on '/' and drops empty and "." parts, so "./a//b/" gives [a, b]; ".." is kept for the
// caller to judge.
Components split(const QByteArray &path)
{
    Components result;
    for (const QByteArray &part : path.split('/')) {
        if (!part.isEmpty() && part != ".")
            result.append(part);
    }
    return result;
}

// Rebuilds an absolute path from root; an empty list gives root itself.
QByteArray join(const QByteArray &root, const Components &components)
{
    QByteArray path = root;
    for (const QByteArray &component : components)
        path += '/' + component;
    return path;
}

// Blocked covers file system failures and, when folders must be made, a component that exists but
// is not a folder.
enum class Walk { Ok, Escapes, Blocked };

// Follows components from root as the file system would, expanding symbolic links, and answers the
// physical components (relative to root) of the place reached. Escapes when the walk leaves root. With
// createFolders every component must end as a folder, missing ones are made and recorded; without it,
// what does not exist yet is taken as written.
Walk walk(const QByteArray &root, Components pending, bool createFolders, Components &reached,
    QList<QByteArray> *createdFolders = nullptr)
{
    reached.clear();
    int hops = 0;
    // Example with root /d and pending [a, l, f], where /d/a/l links to ../b: a is reached, l
    // expands so pending becomes [.., b, f], ".." drops a, and the result is [b, f].
    while (!pending.isEmpty()) {
        const QByteArray component = pending.takeFirst();
        // ".." pops the last physical component, so after a link it undoes the link's target
        // rather than the written name; at root it would leave the folder.
        if (component == "..") {
            if (reached.isEmpty())
                return Walk::Escapes;
            reached.removeLast();
            continue;
        }
        Components next = reached;
        next.append(component);
        const QByteArray path = join(root, next);
        struct stat info
        {
        };
        // lstat sees the link itself, not what it points to. A missing component is fine; any
        // other error blocks.
        if (::lstat(path.constData(), &info) != 0) {
            if (errno != ENOENT)
                return Walk::Blocked;
            if (createFolders) {
                if (::mkdir(path.constData(), 0755) != 0 && errno != EEXIST)
                    return Walk::Blocked;
                if (createdFolders)
                    createdFolders->append(path);
            }
            // A missing or newly made component counts as reached, and later components are looked
            // up beneath it.
            reached = next;
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            if (++hops > kMaxLinkHops)
                return Walk::Escapes;
            char buffer[kMaxLinkTarget];
            const ssize_t length = ::readlink(path.constData(), buffer, sizeof buffer);
            if (length <= 0 || length >= qint64(sizeof buffer))
                return Walk::Blocked;
            const QByteArray target(buffer, length);
            // An absolute target is accepted only inside root, which is canonical, so the prefix
            // test compares real paths. The walk then restarts from root with the rest: /d/x/y
            // under root /d continues as [x, y].
            if (target.startsWith('/')) {
                if (target != root && !target.startsWith(QByteArray(root + '/')))
                    return Walk::Escapes;
                reached.clear();
                pending = split(target.mid(root.size())) + pending;
            } else {
                // A relative target is resolved against the link's folder, which is what reached
                // still holds, since the link itself was not appended.
                pending = split(target) + pending;
            }
            continue;
        }
        // Any other existing entry is accepted as a last component only when folders are not
        // required.
        if (createFolders && !S_ISDIR(info.st_mode))
            return Walk::Blocked;
        reached = next;
    }
    return Walk::Ok;
}

// A stored name as safe relative components, or nothing for a name that is absolute, climbs out, names
// a drive or holds a NUL.
std::optional<Components> safeComponents(QByteArray name)
{
    // A NUL would cut the name short at the system calls, so such names are refused.
    if (name.contains('\0'))
        return std::nullopt;
    // Backslashes count as separators, so "a\..\b" is refused by the ".." check below.
    name.replace('\\', '/');
    if (name.startsWith('/'))
        return std::nullopt;
    const Components components = split(name);
    if (components.isEmpty())
        return std::nullopt;
    const QByteArray &first = components.first();
    // A first component such as "C:" is a drive name.
    if (first.size() == 2 && first.at(1) == ':' && std::isalpha(static_cast<unsigned char>(first.at(0))))
        return std::nullopt;
    for (const QByteArray &component : components) {
        if (component == "..")
            return std::nullopt;
    }
    return components;
}

// Unpacks the date from the high 16 bits and the time from the low 16. The year counts from 1980
// and seconds are stored halved, so a seconds field of 29 means 58. Zero, or an impossible date or
// time, gives nothing, and then no time is set.
std::optional<time_t> dosTime(uLong dosDate)
{
    if (dosDate == 0)
        return std::nullopt;
    const uLong date = dosDate >> 16;
    const uLong time = dosDate & 0xFFFF;
    const QDate day(int((date >> 9) & 0x7F) + 1980, int((date >> 5) & 0x0F), int(date & 0x1F));
    const QTime clock(int(time >> 11), int((time >> 5) & 0x3F), int((time & 0x1F) * 2));
    if (!day.isValid() || !clock.isValid())
        return std::nullopt;
    // The DOS fields carry no time zone, so they are read as local time.
    return time_t(QDateTime(day, clock, Qt::LocalTime).toSecsSinceEpoch());
}

// With noFollow, a symbolic link itself is stamped rather than its target; any failure is ignored.
void setTimes(const QByteArray &path, time_t when, bool noFollow)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = when;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.constData(), times, noFollow ? AT_SYMLINK_NOFOLLOW : 0);
}

// One extraction run over an open archive. It holds the result counts, the byte total across
// entries, the links made so far, and the folder modes and dates to apply at the end.
class Extraction
{
public:
    Extraction(unzFile zip, QByteArray root, const ZipArchive::Limits &limits)
        : m_zip(zip)
        , m_root(std::move(root))
        , m_limits(limits)
    { }

    ZipArchive::Result run()
    {
        m_result.opened = true;
        int status = unzGoToFirstFile(m_zip);
        int entries = 0;
        bool stopped = false;
        while (status == UNZ_OK) {
            // The entry limit stops the run before the entry over it is touched, and complete then
            // stays false.
            if (++entries > m_limits.maxEntries) {
                stopped = true;
                break;
            }
            if (!extractCurrent()) {
                stopped = true;
                break;
            }
            status = unzGoToNextFile(m_zip);
        }
        // complete also needs minizip to report the end of the list, so a read error mid-archive
        // leaves it false.
        m_result.complete = !stopped && status == UNZ_END_OF_LIST_OF_FILE;
        recheckLinks();
        finishFolders();
        return m_result;
    }

private:
    // Answers false when the run must stop (the total limit is reached or the archive is unreadable).
    bool extractCurrent()
    {
        unz_file_info64 info {};
        // The first call learns the name length; the second reads the name into a buffer of
        // exactly that size.
        if (unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        QByteArray name(qsizetype(info.size_filename), '\0');
        if (unzGetCurrentFileInfo64(m_zip, &info, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;

        const std::optional<Components> components = safeComponents(name);
        // Bit 0 of the general-purpose flag marks an encrypted entry, and such entries are
        // skipped.
        if (!components || (info.flag & 1) != 0) {
            skip(name);
            return true;
        }
        // Without a Unix host, unixMode stays 0, so default permissions apply and no entry can be
        // a link.
        const bool unixHost = (info.version >> 8) == kUnixHost;
        const mode_t unixMode = unixHost ? mode_t(info.external_fa >> 16) : 0;
        const bool isLink = unixHost && S_ISLNK(unixMode);
        // A folder is recognized by a trailing separator, a Unix folder mode, or otherwise the DOS
        // folder attribute; a link is never a folder.
        const bool isFolder = !isLink
            && (name.endsWith('/') || name.endsWith('\\') || (unixHost && S_ISDIR(unixMode))
                || (!unixHost && (info.external_fa & 0x10) != 0));
        const std::optional<time_t> date = dosTime(info.dosDate);

        Components parent = *components;
        const QByteArray leaf = parent.takeLast();
        Components physicalParent;
        QList<QByteArray> created;
        // A folder entry walks its whole name; anything else walks only its parent. Folders the
        // walk creates get the entry's date even when the walk then fails, since they exist either
        // way.
        const Walk reached = walk(m_root, isFolder ? *components : parent, true, physicalParent, &created);
        for (const QByteArray &folder : std::as_const(created)) {
            if (date)
                m_folderDates.insert(folder, *date);
        }
        if (reached != Walk::Ok) {
            skip(name);
            return true;
        }
        if (isFolder) {
            const QByteArray path = join(m_root, physicalParent);
            if (date)
                m_folderDates.insert(path, *date);
            // A mode is recorded only when the entry carries one, and the owner always keeps full
            // access so later entries can still be written: 0555 becomes 0755.
            if ((unixMode & 07777) != 0)
                m_folderModes.insert(path, (unixMode & 0777) | 0700);
            ++m_result.extracted;
            return true;
        }

        // The leaf is joined to the resolved parent, so a parent that was a link inside root is
        // already followed.
        Components leafComponents = physicalParent;
        leafComponents.append(leaf);
        const QByteArray path = join(m_root, leafComponents);
        struct stat existing
        {
        };
        if (::lstat(path.constData(), &existing) == 0) {
            // An existing link whose target leads out is left in place, and the entry is skipped.
            if (S_ISLNK(existing.st_mode)) {
                char buffer[kMaxLinkTarget];
                const ssize_t length = ::readlink(path.constData(), buffer, sizeof buffer);
                if (length <= 0 || !pointsInside(physicalParent, QByteArray(buffer, length))) {
                    skip(name);
                    return true;
                }
            }
            // An existing folder is removed only when the entry is a link and the folder is empty,
            // so a file entry never replaces a folder. Anything else is unlinked so the new entry
            // is created fresh.
            const bool removed = S_ISDIR(existing.st_mode) ? (isLink && ::rmdir(path.constData()) == 0)
                                                           : ::unlink(path.constData()) == 0;
            if (!removed) {
                skip(name);
                return true;
            }
        }
        if (unzOpenCurrentFile(m_zip) != UNZ_OK) {
            skip(name);
            return true;
        }
        const bool keepGoing
            = isLink ? writeLink(name, path, physicalParent, date) : writeFile(name, path, unixMode, date);
        return keepGoing;
    }

    bool writeFile(const QByteArray &name, const QByteArray &path, mode_t unixMode, std::optional<time_t> date)
    {
        // O_EXCL and O_NOFOLLOW make the open fail if anything, a link included, is at the path
        // again after the removal above. The file starts owner-only until its contents are
        // complete.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            unzCloseCurrentFile(m_zip);
            skip(name);
            return true;
        }
        char buffer[64 * 1024];
        qint64 entryBytes = 0;
        bool failed = false;
        bool overTotal = false;
        for (;;) {
            const int read = unzReadCurrentFile(m_zip, buffer, sizeof buffer);
            if (read < 0) {
                failed = true;
                break;
            }
            if (read == 0)
                break;
            entryBytes += read;
            // An entry over its own limit is dropped but the run goes on; a chunk that would pass
            // the total (1 GiB by default) stops the whole run.
            if (entryBytes > m_limits.maxEntryBytes) {
                failed = true;
                break;
            }
            if (m_totalBytes + read > m_limits.maxTotalBytes) {
                failed = overTotal = true;
                break;
            }
            m_totalBytes += read;
            const char *cursor = buffer;
            qint64 left = read;
            while (left > 0) {
                const ssize_t written = ::write(fd, cursor, size_t(left));
                // Retries interrupted writes and keeps looping on short ones until the chunk is
                // written.
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0) {
                    failed = true;
                    break;
                }
                cursor += written;
                left -= written;
            }
            if (failed)
                break;
        }
        // A damaged entry (bad CRC) is as lost as an unreadable one: leave nothing half-written.
        if (unzCloseCurrentFile(m_zip) != UNZ_OK)
            failed = true;
        // Whatever fails, the partial file is removed; only passing the total limit stops the run.
        if (failed) {
            ::close(fd);
            ::unlink(path.constData());
            skip(name);
            return !overTotal;
        }
        // Set-id and sticky bits are dropped, so a stored 04755 becomes 0755; without a stored
        // mode the file gets 0644. Mode and times are set through the descriptor, not the path.
        const mode_t mode = (unixMode & 07777) != 0 ? (unixMode & 0777) : 0644;
        ::fchmod(fd, mode);
        if (date) {
            struct timespec times[2];
            times[0].tv_sec = times[1].tv_sec = *date;
            times[0].tv_nsec = times[1].tv_nsec = 0;
            ::futimens(fd, times);
        }
        ::close(fd);
        ++m_result.extracted;
        return true;
    }

    bool writeLink(
        const QByteArray &name, const QByteArray &path, const Components &physicalParent, std::optional<time_t> date)
    {
        // One byte beyond the limit, so a longer target shows up as read > kMaxLinkTarget.
        QByteArray target(kMaxLinkTarget + 1, '\0');
        const int read = unzReadCurrentFile(m_zip, target.data(), uint(target.size()));
        // Closing checks the CRC, so a link whose target is damaged is not made.
        const bool crcOk = unzCloseCurrentFile(m_zip) == UNZ_OK;
        if (read <= 0 || read > kMaxLinkTarget || !crcOk) {
            skip(name);
            return true;
        }
        target.truncate(read);
        // The target must resolve inside root from the link's own folder before symlink is called.
        if (!pointsInside(physicalParent, target) || ::symlink(target.constData(), path.constData()) != 0) {
            skip(name);
            return true;
        }
        if (date)
            setTimes(path, *date, true);
        // Remembered for recheckLinks together with its folder, since later entries may change
        // what the target passes through.
        m_links.append({name, path, physicalParent});
        ++m_result.extracted;
        return true;
    }

    bool pointsInside(const Components &physicalParent, const QByteArray &target) const
    {
        // Empty, absolute or NUL-holding targets are refused outright. Otherwise the target is
        // walked from the link's folder without creating anything: from [a], "../x" reaches [x],
        // but "../../x" escapes.
        if (target.isEmpty() || target.contains('\0') || target.startsWith('/'))
            return false;
        Components reached;
        return walk(m_root, physicalParent + split(target), false, reached) == Walk::Ok;
    }

    // A link made early may lead out through a link that a later entry made; such a link goes again.
    void recheckLinks()
    {
        for (const Link &link : std::as_const(m_links)) {
            char buffer[kMaxLinkTarget];
            const ssize_t length = ::readlink(link.path.constData(), buffer, sizeof buffer);
            if (length > 0 && pointsInside(link.parent, QByteArray(buffer, length)))
                continue;
            ::unlink(link.path.constData());
            // A removed link no longer counts as extracted and is listed as skipped.
            --m_result.extracted;
            skip(link.name);
        }
    }

    void finishFolders()
    {
        // Modes are applied only now, so a folder stored read-only did not block writing its
        // contents. Dates come last, because creating entries in a folder updates its modification
        // time.
        for (auto it = m_folderModes.cbegin(); it != m_folderModes.cend(); ++it)
            ::chmod(it.key().constData(), it.value());
        for (auto it = m_folderDates.cbegin(); it != m_folderDates.cend(); ++it)
            setTimes(it.key(), it.value(), true);
    }

    void skip(const QByteArray &name) { m_result.skipped.append(QString::fromUtf8(name)); }

    struct Link
    {
        QByteArray name;
        QByteArray path;
        Components parent;
    };

    unzFile m_zip;
    QByteArray m_root;
    ZipArchive::Limits m_limits;
    ZipArchive::Result m_result;
    qint64 m_totalBytes = 0;
    QList<Link> m_links;
    // Keyed by absolute path, so a folder named by several entries keeps the last date or mode
    // recorded for it.
    QHash<QByteArray, time_t> m_folderDates;
    QHash<QByteArray, mode_t> m_folderModes;
};

} // namespace

ZipArchive::Result ZipArchive::extract(const QString &archivePath, const QString &destination)
{
    return extract(archivePath, destination, Limits {});
}

ZipArchive::Result ZipArchive::extract(const QString &archivePath, const QString &destination, const Limits &limits)
{
    // canonicalFilePath is empty for a missing destination, and resolving it makes root a real
    // path for the absolute-target test. A missing folder or an unreadable archive returns a
    // Result with opened false.
    const QString root = QFileInfo(destination).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return {};
    unzFile zip = unzOpen64(QFile::encodeName(archivePath).constData());
    if (!zip)
        return {};
    Result result = Extraction(zip, QFile::encodeName(root), limits).run();
    unzClose(zip);
    return result;
}

} // namespace tarvex
