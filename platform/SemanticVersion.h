#pragma once

#include <QString>
#include <QStringList>

namespace tarvex {

// A version text parsed by the release-feed rules: an optional leading "v" and "=", numbers separated
// by ".", a pre-release part after "-" and a build part after "+". Missing numbers count as 0.
class SemanticVersion
{
public:
    static SemanticVersion parse(const QString &text);

    bool isValid() const { return m_valid; }
    qint64 major() const;
    qint64 minor() const;
    qint64 patch() const;
    const QString &preRelease() const { return m_preRelease; }
    const QString &build() const { return m_build; }

    // Negative, zero or positive as this version orders before, with or after the other. Both must be
    // valid; the build part never takes part.
    int compare(const SemanticVersion &other) const;

private:
    bool m_valid = false;
    QStringList m_numbers; // the three digit runs, compared without limit on their length
    QString m_preRelease;
    QString m_build;
};

// True when both texts are valid versions and `version` orders before `than`.
bool isOlderVersion(const QString &version, const QString &than);

} // namespace tarvex
