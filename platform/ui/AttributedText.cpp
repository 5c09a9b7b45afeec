#include "platform/ui/AttributedText.h"

#include <algorithm>

namespace tarvex {

QColor AttributedText::Colours::colourFor(Role role) const
{
    switch (role) {
    case Role::Key:
        return key;
    case Role::String:
        return string;
    case Role::Other:
        break;
    }
    return other;
}

QList<QTextLayout::FormatRange> AttributedText::formatsInRange(qsizetype start, qsizetype length,
                                                               const Colours &colours) const
{
    QList<QTextLayout::FormatRange> formats;
    const qsizetype end = start + length;
    auto it = std::lower_bound(runs.begin(), runs.end(), start,
                               [](const Run &run, qsizetype position) { return qsizetype(run.start) + run.length <= position; });
    for (; it != runs.end() && it->start < end; ++it) {
        const qsizetype from = std::max<qsizetype>(it->start, start);
        const qsizetype to = std::min<qsizetype>(qsizetype(it->start) + it->length, end);
        if (to <= from)
            continue;
        QTextLayout::FormatRange range;
        range.start = int(from - start);
        range.length = int(to - from);
        range.format.setForeground(colours.colourFor(it->role));
        formats.append(range);
    }
    return formats;
}

} // namespace tarvex
