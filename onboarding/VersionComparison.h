#pragma once

// The "older" comparison of framework versions. platform/SemanticVersion.h is the window side's; until it
// is on this branch, a copy of the same rules stands in here.
#if __has_include("platform/SemanticVersion.h")
#include "platform/SemanticVersion.h"
#else

#include <QString>
#include <QStringList>

namespace tarvex {

namespace detail {

struct ParsedVersion
{
    bool valid = false;
    qlonglong numbers[3] = {0, 0, 0};
    QString preRelease;
};

inline ParsedVersion parseVersion(const QString &input)
{
    ParsedVersion parsed;
    if (input.isEmpty())
        return parsed;
    QString text = input;
    text.remove(QLatin1Char(' '));
    if (text.startsWith(QLatin1Char('v')))
        text.remove(0, 1);
    if (text.startsWith(QLatin1Char('=')))
        text.remove(0, 1);
    QStringList pieces = text.split(QLatin1Char('+'));
    const QString rest = pieces.first();
    pieces = rest.split(QLatin1Char('-'));
    const QString numberPart = pieces.first();
    if (pieces.size() >= 2)
        parsed.preRelease = pieces.last();
    QStringList numbers = numberPart.split(QLatin1Char('.'));
    while (numbers.size() < 3)
        numbers.append(QStringLiteral("0"));
    for (int i = 0; i < 3; ++i) {
        const QString &piece = numbers.at(i);
        if (piece.isEmpty())
            return parsed;
        for (QChar c : piece) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return parsed;
        }
        bool ok = false;
        parsed.numbers[i] = piece.toLongLong(&ok);
        if (!ok)
            return parsed;
    }
    if (numbers.size() > 3)
        parsed.preRelease = numbers.at(3);
    parsed.valid = true;
    return parsed;
}

} // namespace detail

inline bool isOlderVersion(const QString &version, const QString &than)
{
    const detail::ParsedVersion a = detail::parseVersion(version);
    const detail::ParsedVersion b = detail::parseVersion(than);
    if (!a.valid || !b.valid)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (a.numbers[i] != b.numbers[i])
            return a.numbers[i] < b.numbers[i];
    }
    if (a.preRelease.isEmpty() || b.preRelease.isEmpty())
        return !a.preRelease.isEmpty() && b.preRelease.isEmpty();
    return QString::compare(a.preRelease, b.preRelease, Qt::CaseSensitive) < 0;
}

} // namespace tarvex

#endif
