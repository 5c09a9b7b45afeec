/*
 * Sorts keys in the locale's case-insensitive collation order, with one collator per thread. Lists
 * under 64 keys compare the strings directly. Longer lists first build one sort key per string,
 * then sort those keys, then map them back through the saved indexes.
 */
#include "inspector/KeyCollation.h"

#include <QCollator>

#include <algorithm>
#include <vector>

namespace tarvex::KeyCollation {

QStringList sortedKeys(QStringList keys)
{
    // Zero or one key is already in order.
    if (keys.size() < 2)
        return keys;
    // QCollator is not shareable between threads.
    thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    if (keys.size() < 64) {
        std::sort(
            keys.begin(), keys.end(), [](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
        return keys;
    }
    // Sort keys cost one collation per key instead of one per comparison.
    std::vector<std::pair<QCollatorSortKey, qsizetype>> sortable;
    sortable.reserve(keys.size());
    for (qsizetype i = 0; i < keys.size(); ++i)
        sortable.emplace_back(collator.sortKey(keys.at(i)), i);
    std::sort(
        sortable.begin(), sortable.end(), [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
    QStringList sorted;
    sorted.reserve(keys.size());
    for (const auto &entry : sortable)
        sorted.append(keys.at(entry.second));
    return sorted;
}

} // namespace tarvex::KeyCollation
