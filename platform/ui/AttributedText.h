#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QColor>
#include <QString>

namespace tarvex {

// A text held as UTF-8 bytes with foreground-colour runs by role, not by colour, so that a text can be
// built on any thread and coloured by whoever shows it. A JSON text is coloured line by line when it is
// shown (the runs of a line follow from the line alone), so a text of millions of lines holds no runs.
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

    QByteArray text; // UTF-8
    bool jsonColoured = false; // each line coloured by the JSON line rule

    QString toString() const { return QString::fromUtf8(text); }

    // UTF-8 bytes as text, a leading U+FEFF kept: QString::fromUtf8 takes it for a byte-order mark and
    // drops it, but inside a text it is a character that was sent.
    static QString fromUtf8(QByteArrayView utf8);
};

} // namespace tarvex
