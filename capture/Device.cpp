/*
 * Describes a Device to the model layer: each of its nine string properties bound to its member,
 * five of them read from snake_case JSON keys, with equality and hashing that hinge on uuid.
 */
#include "capture/Device.h"

namespace tarvex {

QList<PropertySpec> Device::declaredProperties()
{
    using T = PropertyType;
    return {
        bindProperty(QStringLiteral("uuid"), T::String, &Device::m_uuid),
        bindProperty(QStringLiteral("name"), T::String, &Device::m_name),
        bindProperty(QStringLiteral("model"), T::String, &Device::m_model),
        bindProperty(QStringLiteral("hardware"), T::String, &Device::m_hardware),
        bindProperty(QStringLiteral("systemName"), T::String, &Device::m_systemName),
        bindProperty(QStringLiteral("systemVersion"), T::String, &Device::m_systemVersion),
        bindProperty(QStringLiteral("bundleName"), T::String, &Device::m_bundleName),
        bindProperty(QStringLiteral("bundleIdentifier"), T::String, &Device::m_bundleIdentifier),
        bindProperty(QStringLiteral("frameworkVersion"), T::String, &Device::m_frameworkVersion),
    };
}

// The fast reader in MessageDecoderFast.cpp matches these same five snake_case keys and takes
// uuid, name, model and hardware under their own names, so a change here must be made there too.
QVariantHash Device::propertyJSONKeys()
{
    return {
        {QStringLiteral("systemName"), QStringLiteral("system_name")},
        {QStringLiteral("systemVersion"), QStringLiteral("system_version")},
        {QStringLiteral("bundleName"), QStringLiteral("bundle_name")},
        {QStringLiteral("bundleIdentifier"), QStringLiteral("bundle_identifier")},
        {QStringLiteral("frameworkVersion"), QStringLiteral("framework_version")},
    };
}

bool Device::isEqual(const QVModel &other) const
{
    if (this == &other)
        return true;
    if (!propertiesEqual(other))
        return false;
    const auto &device = static_cast<const Device &>(other);
    // Reached only when every property matched, yet a null uuid on either side still gives false,
    // so a uuid-less device equals only itself through the identity check above.
    return !m_uuid.isNull() && !device.m_uuid.isNull() && m_uuid == device.m_uuid;
}

size_t Device::hash() const
{
    // Every uuid-less device hashes to 0; DeviceKeyHash in DeviceMap.h hashes those by address
    // instead.
    return m_uuid.isNull() ? 0 : qHash(m_uuid);
}

} // namespace tarvex
