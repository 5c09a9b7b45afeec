/*
 * Parses version texts into three digit runs, a pre-release and a build part, and orders them.
 * Digit runs are compared as text after their leading zeros are dropped, so any length compares
 * correctly, while major, minor and patch convert them to numbers only on request.
 */
#include "platform/SemanticVersion.h"

#include <limits>

namespace tarvex {

namespace {

bool isDigitRun(const QString &piece)
{
    if (piece.isEmpty())
        return false;
    for (QChar c : piece) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QString withoutLeadingZeros(const QString &digits)
{
    qsizetype i = 0;
    // Stops before the last character, so "000" becomes "0", not empty.
    while (i + 1 < digits.size() && digits[i] == QLatin1Char('0'))
        ++i;
    return digits.mid(i);
}

// Numeric order of two digit runs of any length.
int compareNumbers(const QString &a, const QString &b)
{
    // For "010" against "9": "10" has two characters and "9" has one, so the first is greater.
    const QString x = withoutLeadingZeros(a);
    const QString y = withoutLeadingZeros(b);
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    return QString::compare(x, y);
}

qint64 toNumber(const QString &digits)
{
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    // A run too long for qint64, such as twenty nines, reads as the largest value.
    return ok ? value : std::numeric_limits<qint64>::max();
}

} // namespace

SemanticVersion SemanticVersion::parse(const QString &text)
{
    SemanticVersion version;
    QString rest = text;
    // Spaces are removed anywhere in the text, not just at its ends.
    rest.remove(QLatin1Char(' '));
    if (rest.startsWith(QLatin1Char('v')))
        rest.remove(0, 1);
    if (rest.startsWith(QLatin1Char('=')))
        rest.remove(0, 1);

    // For "1.2.3-rc.1+b5" the build is "b5"; the minus split below then gives pre-release "rc.1"
    // and numbers "1.2.3".
    const QStringList plusPieces = rest.split(QLatin1Char('+'));
    if (plusPieces.size() >= 2) {
        version.m_build = plusPieces.last();
        rest = plusPieces.first();
    }
    QString numberPart = rest;
    const QStringList minusPieces = rest.split(QLatin1Char('-'));
    if (minusPieces.size() >= 2) {
        version.m_preRelease = minusPieces.last();
        numberPart = minusPieces.first();
    }
    QStringList numbers = numberPart.split(QLatin1Char('.'));
    // "2" becomes "2", "0", "0", so a missing minor or patch counts as 0.
    while (numbers.size() < 3)
        numbers << QStringLiteral("0");

    version.m_valid = !text.isEmpty() && isDigitRun(numbers[0]) && isDigitRun(numbers[1]) && isDigitRun(numbers[2]);
    if (numbers.size() > 3)
        version.m_preRelease = numbers[3];
    version.m_numbers = numbers.mid(0, 3);
    return version;
}

qint64 SemanticVersion::major() const
{
    return m_valid ? toNumber(m_numbers[0]) : 0;
}
qint64 SemanticVersion::minor() const
{
    return m_valid ? toNumber(m_numbers[1]) : 0;
}
qint64 SemanticVersion::patch() const
{
    return m_valid ? toNumber(m_numbers[2]) : 0;
}

int SemanticVersion::compare(const SemanticVersion &other) const
{
    const SemanticVersion &a = *this;
    const SemanticVersion &b = other;
    for (int i = 0; i < 3; ++i) {
        if (const int order = compareNumbers(a.m_numbers.value(i), b.m_numbers.value(i)))
            return order;
    }
    // A version without a pre-release orders after one with it: "1.0.0" is after "1.0.0-rc".
    if (a.m_preRelease.isEmpty() || b.m_preRelease.isEmpty()) {
        if (a.m_preRelease.isEmpty() == b.m_preRelease.isEmpty())
            return 0;
        return a.m_preRelease.isEmpty() ? 1 : -1;
    }
    // Pre-releases compare as case-sensitive text, so "alpha" orders before "beta".
    const int order = QString::compare(a.m_preRelease, b.m_preRelease, Qt::CaseSensitive);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool isOlderVersion(const QString &installed, const QString &latest)
{
    const SemanticVersion a = SemanticVersion::parse(installed);
    const SemanticVersion b = SemanticVersion::parse(latest);
    // An invalid text on either side gives false.
    return a.isValid() && b.isValid() && a.compare(b) < 0;
}

} // namespace tarvex
