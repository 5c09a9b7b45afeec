#include "inspector/detail/KeyCollation.h"

#include <QCollator>

#include <algorithm>
#include <optional>
#include <vector>

namespace tarvex::KeyCollation {

QStringList sortedKeys(QStringList keys)
{
    if (keys.size() < 2)
        return keys;
    // QCollator is not shareable between threads; it follows the default locale.
    thread_local std::optional<QCollator> collator;
    if (!collator || collator->locale() != QLocale()) {
        collator.emplace(QLocale());
        collator->setCaseSensitivity(Qt::CaseInsensitive);
    }
    const QCollator &c = *collator;
    // The C locale's sort keys ignore the case setting, and its comparison is cheap anyway.
    if (keys.size() < 64 || c.locale().language() == QLocale::C) {
        std::sort(keys.begin(), keys.end(), [&c](const QString &a, const QString &b) {
            const int order = c.compare(a, b);
            return order != 0 ? order < 0 : a < b;
        });
        return keys;
    }
    // Sort keys cost one collation per key instead of one per comparison.
    std::vector<std::pair<QCollatorSortKey, qsizetype>> sortable;
    sortable.reserve(keys.size());
    for (qsizetype i = 0; i < keys.size(); ++i)
        sortable.emplace_back(c.sortKey(keys.at(i)), i);
    std::sort(sortable.begin(), sortable.end(), [&keys](const auto &a, const auto &b) {
        const int order = a.first.compare(b.first);
        return order != 0 ? order < 0 : keys.at(a.second) < keys.at(b.second);
    });
    QStringList sorted;
    sorted.reserve(keys.size());
    for (const auto &entry : sortable)
        sorted.append(keys.at(entry.second));
    return sorted;
}

} // namespace tarvex::KeyCollation
