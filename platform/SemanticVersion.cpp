#include "platform/SemanticVersion.h"

#include <QStringList>

#include <limits>

namespace tarvex {

namespace {

bool isDigitRun(const QString &piece)
{
    if (piece.isEmpty())
        return false;
    for (QChar c : piece) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

QString withoutLeadingZeros(const QString &digits)
{
    qsizetype first = 0;
    while (first < digits.size() - 1 && digits.at(first) == u'0')
        ++first;
    return digits.mid(first);
}

qint64 saturatedValue(const QString &digits)
{
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? value : std::numeric_limits<qint64>::max();
}

int compareDigits(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b, Qt::CaseSensitive);
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

} // namespace

SemanticVersion SemanticVersion::parse(const QString &input)
{
    SemanticVersion version;
    const bool wasEmpty = input.isEmpty();

    QString text;
    text.reserve(input.size());
    for (QChar c : input) {
        if (!c.isSpace())
            text.append(c);
    }
    if (text.startsWith(u'v'))
        text.remove(0, 1);
    if (text.startsWith(u'='))
        text.remove(0, 1);

    QString rest = text;
    const QStringList buildPieces = text.split(u'+');
    if (buildPieces.size() >= 2) {
        version.m_build = buildPieces.last();
        rest = buildPieces.first();
    }

    QString numberPart = rest;
    const QStringList preReleasePieces = rest.split(u'-');
    if (preReleasePieces.size() >= 2) {
        version.m_preRelease = preReleasePieces.last();
        numberPart = preReleasePieces.first();
    }

    QStringList numbers = numberPart.split(u'.');
    while (numbers.size() < 3)
        numbers.append(QStringLiteral("0"));

    version.m_valid = !wasEmpty && isDigitRun(numbers.at(0)) && isDigitRun(numbers.at(1)) && isDigitRun(numbers.at(2));
    if (!version.m_valid)
        return version;

    for (int i = 0; i < 3; ++i)
        version.m_digits[i] = withoutLeadingZeros(numbers.at(i));
    version.m_major = saturatedValue(version.m_digits[0]);
    version.m_minor = saturatedValue(version.m_digits[1]);
    version.m_patch = saturatedValue(version.m_digits[2]);
    if (numbers.size() > 3)
        version.m_preRelease = numbers.at(3);
    return version;
}

int SemanticVersion::compare(const SemanticVersion &other) const
{
    for (int i = 0; i < 3; ++i) {
        if (const int order = compareDigits(m_digits[i], other.m_digits[i]))
            return sign(order);
    }
    const bool mine = !m_preRelease.isEmpty();
    const bool theirs = !other.m_preRelease.isEmpty();
    if (!mine && !theirs)
        return 0;
    if (mine != theirs)
        return mine ? -1 : 1;
    return sign(m_preRelease.compare(other.m_preRelease, Qt::CaseSensitive));
}

bool isOlderVersion(const QString &version, const QString &than)
{
    const SemanticVersion installed = SemanticVersion::parse(version);
    const SemanticVersion latest = SemanticVersion::parse(than);
    return installed.isValid() && latest.isValid() && installed.compare(latest) < 0;
}

} // namespace tarvex
