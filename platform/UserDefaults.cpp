/*
 * Wraps one QSettings store behind a mutex, with typed getters and setters that take a fallback or
 * a default for missing keys. Only the raw accessors lock; the typed ones go through value and
 * setValue.
 */
#include "platform/UserDefaults.h"

namespace tarvex {

UserDefaults &UserDefaults::standard()
{
    // Built on first use and shared by the whole process.
    static UserDefaults defaults;
    return defaults;
}

UserDefaults::UserDefaults()
    : m_settings(std::make_unique<QSettings>(
        QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tarvex"), QStringLiteral("Tarvex")))
{ }

UserDefaults::UserDefaults(const QString &fileName)
    : m_settings(std::make_unique<QSettings>(fileName, QSettings::IniFormat))
{ }

bool UserDefaults::hasValue(const QString &key) const
{
    // Each QSettings call runs under m_mutex, so threads can share one object.
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key);
}

QVariant UserDefaults::value(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->value(key);
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_mutex);
    m_settings->setValue(key, value);
}

void UserDefaults::remove(const QString &key)
{
    std::lock_guard lock(m_mutex);
    m_settings->remove(key);
}

bool UserDefaults::boolForKey(const QString &key, bool fallback) const
{
    const QVariant v = value(key);
    if (!v.isValid())
        return fallback;
    // QSettings gives back "true"/"false" texts from its file; QVariant converts both them and numbers.
    return v.toBool();
}

void UserDefaults::setBool(const QString &key, bool value)
{
    setValue(key, value);
}

void UserDefaults::setInt(const QString &key, int value)
{
    setValue(key, value);
}

QString UserDefaults::stringForKey(const QString &key, const QString &fallback) const
{
    const QVariant v = value(key);
    return v.isValid() ? v.toString() : fallback;
}

void UserDefaults::setString(const QString &key, const QString &value)
{
    setValue(key, value);
}

QDateTime UserDefaults::dateForKey(const QString &key) const
{
    const QVariant v = value(key);
    // setDate stores text, but a value already stored as QDateTime is taken as it is.
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    // A missing key or text that does not parse gives an invalid QDateTime.
    return QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
}

void UserDefaults::setDate(const QString &key, const QDateTime &value)
{
    // Stored as ISO text in UTC with milliseconds, so that reading it back loses no precision.
    setValue(key, value.toUTC().toString(Qt::ISODateWithMs));
}

QStringList UserDefaults::stringListForKey(const QString &key) const
{
    // A missing key gives an empty list.
    return value(key).toStringList();
}

void UserDefaults::setStringList(const QString &key, const QStringList &value)
{
    setValue(key, value);
}

void UserDefaults::synchronize()
{
    std::lock_guard lock(m_mutex);
    // Writes pending changes to storage and reloads any changes made elsewhere.
    m_settings->sync();
}

QString UserDefaults::fileName() const
{
    std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

} // namespace tarvex
