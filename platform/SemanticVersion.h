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

    // Negative, zero or positive as a orders before, equal to or after b. Both must be valid.
    static int compare(const SemanticVersion &a, const SemanticVersion &b);

    // True when both texts are valid versions and installed orders before latest.
    static bool isOlder(const QString &installed, const QString &latest);

private:
    bool m_valid = false;
    QStringList m_numbers; // the three digit runs, compared without limit on their length
    QString m_preRelease;
    QString m_build;
};

} // namespace tarvex
