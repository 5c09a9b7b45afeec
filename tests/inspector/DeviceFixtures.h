#pragma once

#include "capture/Data.h"
#include "capture/Records.h"

#include <QUuid>

#include <memory>

namespace tarvex::test {

// A device with a fresh uuid: the store is process-wide and never forgets a device, so every test
// makes its own.
inline DevicePtr makeDevice(const QString &name, const QString &bundleName = QStringLiteral("Demo"),
    const QString &frameworkVersion = QStringLiteral("2.0.0"),
    const QString &bundleIdentifier = QStringLiteral("com.example.demo"))
{
    auto device = std::make_shared<Device>();
    device->setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces));
    device->setName(name);
    device->setBundleName(bundleName);
    device->setBundleIdentifier(bundleIdentifier);
    device->setSystemVersion(QStringLiteral("17.2"));
    device->setSystemName(QStringLiteral("iOS"));
    device->setFrameworkVersion(frameworkVersion);
    return device;
}

// Makes the device known to the store (posting the new-device notice the first time).
inline DevicePtr reportDevice(const DevicePtr &device)
{
    Data::sharedInstance().recordLastUpdatedForDevice(device);
    return device;
}

} // namespace tarvex::test
