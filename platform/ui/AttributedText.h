#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QColor>
#include <QString>
#include <QStringView>

#include <vector>

namespace tarvex {

// A text held as UTF-8 bytes with foreground-colour runs by role, not by colour, so that a text can be
// built on any thread and coloured by whoever shows it. A text is coloured line by line when it is shown,
// by a rule that gives the runs of a line from the line alone, so a text of millions of lines holds no
// runs.
struct AttributedText
{
    enum class Role : quint8 { Key, String, Other };

    struct Run
    {
        qint32 start = 0; // in UTF-16 units of the line it colours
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

    // Appends the runs of one line (without its line feed), with offsets from lineStart; answers whether
    // the line had the shape the rule colours.
    using LineRule = bool (*)(QStringView line, qsizetype lineStart, std::vector<Run> &runs);

    QByteArray text; // UTF-8
    LineRule lineRule = nullptr; // none: the text has no colour

    QString toString() const { return QString::fromUtf8(text); }

    // UTF-8 bytes as text, a leading U+FEFF kept: QString::fromUtf8 takes it for a byte-order mark and
    // drops it, but inside a text it is a character that was sent.
    static QString fromUtf8(QByteArrayView utf8);
};

} // namespace tarvex
