#pragma once

#include "capture/Records.h"

#include <QFont>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

namespace tarvex {

// The content of one device row: what its three labels, its icon and its status image show. The
// device list's model keeps one cell per row and its delegate paints the row from the cell's values.
// The status image follows the store's online rule through the cell's own one-second timer.
class DeviceCell : public QObject
{
    Q_OBJECT

public:
    explicit DeviceCell(QObject *parent = nullptr);

    DevicePtr device() const { return m_device; }
    // Every assignment, the same device included, configures the whole row again.
    void setDevice(const DevicePtr &device);

    QString appText() const { return m_appText; }
    QFont appFont() const { return m_appFont; }
    QString bundleText() const { return m_bundleText; }
    QString deviceText() const { return m_deviceText; }
    // The masked app icon, the placeholder "icon-shape", or a null image when the cached file does not
    // load as an image.
    QImage icon() const { return m_icon; }
    QString iconName() const { return m_iconName; }
    // "icon-green", "icon-red", or empty (no status image).
    QString statusImageName() const { return m_statusImageName; }
    QImage statusImage() const;

    QTimer *updateTimer() const { return m_updateTimer; }

public slots:
    void updateDeviceStatus();

signals:
    void changed();

private:
    void configureForDevice();

    DevicePtr m_device;
    QString m_appText;
    QFont m_appFont;
    QString m_bundleText;
    QString m_deviceText;
    QImage m_icon;
    QString m_iconName;
    QString m_statusImageName;
    QTimer *m_updateTimer = nullptr;
};

} // namespace tarvex
