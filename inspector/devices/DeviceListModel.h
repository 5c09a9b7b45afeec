#pragma once

#include "capture/Records.h"
#include "inspector/devices/DeviceCell.h"

#include <QAbstractListModel>

#include <memory>
#include <vector>

namespace tarvex {

// One row per device, in the order given; each row's content comes from its DeviceCell.
class DeviceListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        DeviceRole = Qt::UserRole + 1, // DevicePtr
        BundleIdentifierRole, // QString
        DeviceLineRole, // QString: "name (iOS version)"
        IconRole, // QImage (null when the cached file does not load)
        StatusImageRole, // QImage (null: no status image)
        StatusImageNameRole, // QString
    };

    explicit DeviceListModel(QObject *parent = nullptr);
    ~DeviceListModel() override;

    // Replaces every row; each row's cell is configured again, the same device included.
    void setDevices(const QList<DevicePtr> &devices);
    QList<DevicePtr> devices() const { return m_devices; }
    DeviceCell *cellAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<DevicePtr> m_devices;
    std::vector<std::unique_ptr<DeviceCell>> m_cells;
};

} // namespace tarvex
