#pragma once

#include <QString>
#include <QStringList>

namespace tarvex {

// Extracts a zip archive (minizip) into a folder, as a careful unzip would:
// - a backslash in a stored name is a path separator; missing folders are created, existing files
//   overwritten;
// - Unix entries keep their permissions (without set-id and sticky bits; folders always stay open to
//   their owner) and symbolic links are re-created;
// - every entry's DOS date (local time) is applied to what it wrote, and to the folders it created.
// Archives are outside input, so an entry is skipped when its name is absolute or climbs out with "..",
// when writing it would pass through a symbolic link that leads out of the folder, when it is a symbolic
// link whose target lies outside the folder (or is absolute), when it is encrypted, or when it is larger
// than the limits allow. Extraction stops once the total limit or the entry limit is reached.
class ZipArchive
{
public:
    struct Limits
    {
        qint64 maxEntryBytes = qint64(256) << 20;
        qint64 maxTotalBytes = qint64(1) << 30;
        int maxEntries = 100000;
    };

    struct Result
    {
        bool opened = false; // the archive could be read at all
        bool complete = false; // every entry was looked at (no limit stopped the run)
        int extracted = 0; // entries written: files, folders and links
        QStringList skipped; // names of the entries left out, as stored
    };

    static Result extract(const QString &archivePath, const QString &destination);
    static Result extract(const QString &archivePath, const QString &destination, const Limits &limits);
};

} // namespace tarvex
