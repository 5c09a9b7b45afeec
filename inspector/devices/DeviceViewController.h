#pragma once

#include "capture/Records.h"
#include "inspector/devices/DeviceViewControllerDelegate.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

namespace tarvex {

class DeviceCellDelegate;
class DeviceListModel;
class DeviceTableView;

// Posted on the main queue when a device is picked in the list or chosen automatically; payload
// { DataUserInfoDeviceKey: DevicePtr }, no object.
extern const QString DeviceViewControllerDidSelectDevice;

// The device list shown in the device button's popover: one row per device the store knows, kept
// current while it lives.
class DeviceViewController : public ViewController
{
    Q_OBJECT

public:
    explicit DeviceViewController(QObject *parent = nullptr);
    ~DeviceViewController() override;

    DeviceViewControllerDelegate *delegate() const;
    void setDelegate(DeviceViewControllerDelegate *delegate);

    DeviceListModel *model() const { return m_model; }
    QList<DevicePtr> devices() const { return m_devices; }

    void loadDevices();
    bool shouldSelectRow(int row);

    // Posts the selection notice for the device on the main queue.
    static void postDeviceSelection(const DevicePtr &device);

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    QPointer<QObject> m_delegateObject;
    DeviceViewControllerDelegate *m_delegate = nullptr;
    DeviceTableView *m_tableView = nullptr;
    ObserverToken m_observer;
    QList<DevicePtr> m_devices;
    DeviceListModel *m_model = nullptr;
    DeviceCellDelegate *m_cellDelegate = nullptr;
};

} // namespace tarvex
