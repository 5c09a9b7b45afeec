/*
 * Device holds the nine strings that identify a sending device and app, with getters and setters,
 * and compares and hashes through the Model base. DevicePtr shares one immutable Device among
 * messages and is registered as a Qt metatype so it can be carried in a QVariant.
 */
#pragma once

#include "capture/Model.h"

#include <QMetaType>

#include <memory>

namespace tarvex {

// The device and app that sent a message.
class Device : public Model<Device>
{
public:
    QString uuid() const { return m_uuid; }
    QString name() const { return m_name; }
    QString model() const { return m_model; }
    QString hardware() const { return m_hardware; }
    QString systemName() const { return m_systemName; }
    QString systemVersion() const { return m_systemVersion; }
    QString bundleName() const { return m_bundleName; }
    QString bundleIdentifier() const { return m_bundleIdentifier; }
    QString frameworkVersion() const { return m_frameworkVersion; }

    // The fast reader calls a setter only for a key that came as a string, so a property sent as
    // null or left out stays a null QString.
    void setUuid(const QString &value) { m_uuid = value; }
    void setName(const QString &value) { m_name = value; }
    void setModel(const QString &value) { m_model = value; }
    void setHardware(const QString &value) { m_hardware = value; }
    void setSystemName(const QString &value) { m_systemName = value; }
    void setSystemVersion(const QString &value) { m_systemVersion = value; }
    void setBundleName(const QString &value) { m_bundleName = value; }
    void setBundleIdentifier(const QString &value) { m_bundleIdentifier = value; }
    void setFrameworkVersion(const QString &value) { m_frameworkVersion = value; }

    // Equal when every property is equal or unset on both and uuid is set on both: a Device without
    // uuid equals only itself. Hashed by uuid alone.
    bool isEqual(const QVModel &other) const override;
    // Forwards to the QVModel overload so the identity, property and uuid checks all apply.
    bool isEqual(const Device &other) const { return isEqual(static_cast<const QVModel &>(other)); }
    size_t hash() const override;
    bool operator==(const Device &other) const { return isEqual(other); }

    static QString className() { return QStringLiteral("Device"); }
    static QList<PropertySpec> declaredProperties();
    static QVariantHash propertyJSONKeys();

private:
    // Null means unset; a set but empty value is not null, so a device sent with uuid "" still
    // equals another sent with uuid "".
    QString m_uuid;
    QString m_name;
    QString m_model;
    QString m_hardware;
    QString m_systemName;
    QString m_systemVersion;
    QString m_bundleName;
    QString m_bundleIdentifier;
    QString m_frameworkVersion;
};

using DevicePtr = std::shared_ptr<const Device>;

} // namespace tarvex

Q_DECLARE_METATYPE(tarvex::DevicePtr)
