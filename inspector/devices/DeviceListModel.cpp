/*
 * Keeps one DeviceCell per device, index for index, and serves each row's roles from that cell.
 * setDevices rebuilds inside a model reset and reuses the cells it already has. Each cell's
 * changed signal becomes a dataChanged for its current row.
 */
#include "inspector/devices/DeviceListModel.h"

namespace tarvex {

DeviceListModel::DeviceListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

DeviceListModel::~DeviceListModel() = default;

void DeviceListModel::setDevices(const QList<DevicePtr> &devices)
{
    beginResetModel();
    m_devices = devices;
    const size_t count = size_t(devices.size());
    // Cells are only removed or added at the end, so a surviving cell keeps its row.
    while (m_cells.size() > count)
        m_cells.pop_back();
    while (m_cells.size() < count) {
        // Cells have no QObject parent; the vector owns them, and destroying one also ends its
        // connection.
        auto cell = std::make_unique<DeviceCell>();
        DeviceCell *raw = cell.get();
        connect(raw, &DeviceCell::changed, this, [this, raw] {
            // The row is found when the signal fires, by scanning for the cell's address.
            for (size_t row = 0; row < m_cells.size(); ++row) {
                if (m_cells[row].get() == raw) {
                    const QModelIndex changed = index(int(row));
                    emit dataChanged(changed, changed);
                    return;
                }
            }
        });
        m_cells.push_back(std::move(cell));
    }
    {
        // Configuring announces each row as changed; the reset below covers them all.
        const QSignalBlocker blocker(this);
        // With the model's signals blocked, no dataChanged is emitted between beginResetModel and
        // endResetModel.
        for (size_t row = 0; row < count; ++row)
            m_cells[row]->setDevice(devices.at(qsizetype(row)));
    }
    endResetModel();
}

DeviceCell *DeviceListModel::cellAt(int row) const
{
    return row >= 0 && size_t(row) < m_cells.size() ? m_cells[size_t(row)].get() : nullptr;
}

int DeviceListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_devices.size());
}

QVariant DeviceListModel::data(const QModelIndex &index, int role) const
{
    // Only valid top-level indexes of this model are served; anything else gets an empty variant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const DeviceCell *cell = cellAt(index.row());
    if (!cell)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return cell->appText();
    case Qt::FontRole:
        return cell->appFont();
    // The tooltip shows the bundle identifier, the same text as BundleIdentifierRole.
    case Qt::ToolTipRole:
        return cell->bundleText();
    case DeviceRole:
        return QVariant::fromValue(cell->device());
    case BundleIdentifierRole:
        return cell->bundleText();
    case DeviceLineRole:
        return cell->deviceText();
    case IconRole:
        return cell->icon();
    case StatusImageRole:
        return cell->statusImage();
    case StatusImageNameRole:
        return cell->statusImageName();
    default:
        return {};
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const
{
    // Keeps the base role names, such as "display", and adds one per custom role.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(DeviceRole, "device");
    names.insert(BundleIdentifierRole, "bundleIdentifier");
    names.insert(DeviceLineRole, "deviceLine");
    names.insert(IconRole, "icon");
    names.insert(StatusImageRole, "statusImage");
    names.insert(StatusImageNameRole, "statusImageName");
    return names;
}

} // namespace tarvex
