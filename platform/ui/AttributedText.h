#pragma once

#include <QByteArray>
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
};

} // namespace tarvex
