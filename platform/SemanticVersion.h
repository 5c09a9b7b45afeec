#pragma once

#include <QString>
#include <QtGlobal>

namespace tarvex {

// A version text such as "2.1.0", "v2.0.0-beta" or "1.2+42", read leniently: spaces anywhere are
// ignored, a leading "v" and then "=" are dropped, missing minor and patch numbers count as 0, and a
// fourth number stands for the pre-release part. Anything else that is not three runs of digits is
// invalid; invalid versions order against nothing.
class SemanticVersion
{
public:
    SemanticVersion() = default;
    static SemanticVersion parse(const QString &text);

    bool isValid() const { return m_valid; }
    // Saturated at the qint64 range; ordering uses the full digit runs, so huge numbers still order.
    qint64 major() const { return m_major; }
    qint64 minor() const { return m_minor; }
    qint64 patch() const { return m_patch; }
    QString preRelease() const { return m_preRelease; }
    QString build() const { return m_build; }

    // Negative, zero or positive as this version orders before, with or after the other. Only
    // meaningful when both are valid; the build part never takes part.
    int compare(const SemanticVersion &other) const;

private:
    bool m_valid = false;
    qint64 m_major = 0;
    qint64 m_minor = 0;
    qint64 m_patch = 0;
    // The number pieces without their leading zeros, compared by length, then digit by digit.
    QString m_digits[3];
    QString m_preRelease;
    QString m_build;
};

// True when both texts are valid versions and `version` orders before `than`. A null text is treated as
// empty, so a device without a framework version is never older.
bool isOlderVersion(const QString &version, const QString &than);

} // namespace tarvex
