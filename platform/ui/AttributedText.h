#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <vector>

namespace tarvex {

// A text with foreground-colour runs. The runs name a role, not a colour, so that a text can be built
// on any thread and coloured by whoever shows it.
struct AttributedText
{
    enum class Role : quint8 { Key, String, Other };

    struct Run
    {
        qint32 start = 0; // texts with runs stay below 2^31 characters
        qint32 length = 0;
        Role role = Role::Other;
        bool operator==(const Run &) const = default;
    };

    struct Colours
    {
        QColor key;
        QColor string;
        QColor other;
        QColor colourFor(Role role) const;
    };

    QString text;
    std::vector<Run> runs; // ascending, not overlapping

    // The runs that fall in [start, start + length), as formats relative to start.
    QList<QTextLayout::FormatRange> formatsInRange(qsizetype start, qsizetype length, const Colours &colours) const;
};

} // namespace tarvex
