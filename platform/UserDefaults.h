#pragma once

#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>

namespace tarvex {

// Per-user settings that survive restarts, over QSettings (organization "Tarvex", application
// "Tarvex": ~/.config/Tarvex/Tarvex.conf on Linux). Keys are used exactly as given. Safe from any thread.
class UserDefaults
{
public:
    static UserDefaults &standard();

    // A store over a file of its own; the tests and tools use it to stay off the user's settings.
    explicit UserDefaults(const QString &fileName);

    bool hasValue(const QString &key) const;
    QVariant value(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    bool boolForKey(const QString &key, bool fallback = false) const;
    void setBool(const QString &key, bool value);

    void setInt(const QString &key, int value);

    QString stringForKey(const QString &key, const QString &fallback = {}) const;
    void setString(const QString &key, const QString &value);

    // A date is stored as UTC text (ISO 8601 with milliseconds); an absent or unreadable value gives an
    // invalid QDateTime.
    QDateTime dateForKey(const QString &key) const;
    void setDate(const QString &key, const QDateTime &value);

    QStringList stringListForKey(const QString &key) const;
    void setStringList(const QString &key, const QStringList &value);

    // Writes pending changes to disk now.
    void synchronize();

    QString fileName() const;

private:
    UserDefaults();

    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace tarvex
