/*
 * Fills a device row's texts, icon and status image from a DevicePtr and the shared Data store,
 * and emits changed whenever the row must be repainted. setDevice reconfigures everything. The
 * one-second timer started in the constructor re-runs updateDeviceStatus, which emits only when
 * the status image name actually moves.
 */
#include "inspector/devices/DeviceCell.h"

#include "appearance/Fonts.h"
#include "capture/Data.h"
#include "inspector/devices/ImageAssets.h"
#include "inspector/devices/ImageMask.h"

#include <QImageReader>
#include <QUrl>

namespace tarvex {

DeviceCell::DeviceCell(QObject *parent)
    : QObject(parent)
    , m_updateTimer(new QTimer(this))
{
    m_updateTimer->setInterval(1000);
    connect(m_updateTimer, &QTimer::timeout, this, &DeviceCell::updateDeviceStatus);
    m_updateTimer->start();
}

void DeviceCell::setDevice(const DevicePtr &device)
{
    m_device = device;
    configureForDevice();
}

QImage DeviceCell::statusImage() const
{
    return m_statusImageName.isEmpty() ? QImage() : ImageAssets::imageNamed(m_statusImageName);
}

void DeviceCell::updateDeviceStatus()
{
    QString name = QStringLiteral("icon-red");
    // With no device the status falls to "icon-red" here, so a cleared cell gets a red status
    // image at the next tick.
    if (m_device && Data::sharedInstance().hasRecentlyConnectedForDevice(m_device))
        name = QStringLiteral("icon-green");
    if (name != m_statusImageName) {
        m_statusImageName = name;
        emit changed();
    }
}

void DeviceCell::configureForDevice()
{
    if (!m_device) {
        m_appText = QString();
        m_bundleText = QString();
        m_deviceText = QString();
        m_icon = ImageAssets::imageNamed(QStringLiteral("icon-shape"));
        m_iconName = QStringLiteral("icon-shape");
        m_statusImageName = QString();
        emit changed();
        return;
    }

    m_appText = m_device->bundleName();
    m_appFont = Fonts::tarvex_mediumFontOfSize(14.0);
    m_bundleText = m_device->bundleIdentifier();
    m_deviceText = m_device->name() + QStringLiteral(" (iOS ") + m_device->systemVersion() + QStringLiteral(")");

    const QUrl url = Data::sharedInstance().iconURLForBundleIdentifier(m_device->bundleIdentifier());
    if (url.isValid() && url.isLocalFile()) {
        QImageReader reader(url.toLocalFile());
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        // A cached file that does not decode leaves a null icon, not the placeholder, with no icon
        // name.
        m_icon = image.isNull() ? QImage() : maskUsingMaskImage(image, ImageMask::iconMask());
        m_iconName = QString();
    } else {
        m_icon = ImageAssets::imageNamed(QStringLiteral("icon-shape"));
        m_iconName = QStringLiteral("icon-shape");
    }

    // Together with updateDeviceStatus this emits changed exactly once per configuration: there
    // when the status name moves, here otherwise.
    const QString before = m_statusImageName;
    updateDeviceStatus();
    if (before == m_statusImageName)
        emit changed();
}

} // namespace tarvex
