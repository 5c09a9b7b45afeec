/*
 * Shows the store's devices in a DeviceTableView through a DeviceListModel and a
 * DeviceCellDelegate, and reloads whenever the store announces a new device. Each row pick goes
 * through shouldSelectRow, which posts the selection notice and tells the delegate.
 */
#include "inspector/devices/DeviceViewController.h"

#include "appearance/TableRowView.h"
#include "capture/Constants.h"
#include "capture/Data.h"
#include "inspector/devices/DeviceCellDelegate.h"
#include "inspector/devices/DeviceListModel.h"
#include "inspector/devices/DeviceTableView.h"
#include "platform/Dispatch.h"

#include "ui_DeviceViewController.h"

namespace tarvex {

const QString DeviceViewControllerDidSelectDevice = QStringLiteral("DeviceViewControllerDidSelectDevice");

DeviceViewController::DeviceViewController(QObject *parent)
    : ViewController(parent)
    , m_model(new DeviceListModel(this))
{ }

DeviceViewController::~DeviceViewController() = default;

DeviceViewControllerDelegate *DeviceViewController::delegate() const
{
    return m_delegateObject ? m_delegate : nullptr;
}

void DeviceViewController::setDelegate(DeviceViewControllerDelegate *delegate)
{
    // The delegate is kept only if it is also a QObject, so the QPointer notices its destruction
    // and delegate() then answers null.
    m_delegate = delegate;
    m_delegateObject = dynamic_cast<QObject *>(delegate);
    if (!m_delegateObject)
        m_delegate = nullptr;
}

QWidget *DeviceViewController::loadView()
{
    auto *view = new QWidget;
    Ui::DeviceViewController ui;
    ui.setupUi(view);
    m_tableView = ui.tableView;
    // The cell delegate is parented to the table view and is destroyed with it.
    m_cellDelegate = new DeviceCellDelegate(m_tableView);
    m_tableView->setItemDelegate(m_cellDelegate);
    m_tableView->setModel(m_model);
    m_tableView->setUniformItemSizes(true);
    TableRowView::install(m_tableView);
    m_tableView->shouldSelectRow = [this](int row) { return shouldSelectRow(row); };
    return view;
}

void DeviceViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    QPointer<DeviceViewController> self(this);
    // The callback holds a QPointer, so a notice that arrives after the controller is gone does
    // nothing.
    m_observer = NotificationCenter::defaultCenter().addObserverForName(
        DataDidReceiveNewDeviceNotification, nullptr, [self](const Notification &) {
            if (self)
                self->loadDevices();
        });
    loadDevices();
}

void DeviceViewController::loadDevices()
{
    m_devices = Data::sharedInstance().allDevices();
    m_model->setDevices(m_devices);
}

bool DeviceViewController::shouldSelectRow(int row)
{
    // Rows outside the list still answer true, but post no notice.
    if (row < 0 || row >= m_devices.size())
        return true;
    postDeviceSelection(m_devices.at(row));
    if (DeviceViewControllerDelegate *target = delegate())
        target->deviceViewControllerDidFinishSelectingDevice(this);
    // The answer is always true, so the view goes on to apply its own selection command.
    return true;
}

void DeviceViewController::postDeviceSelection(const DevicePtr &device)
{
    // The DevicePtr is captured by value, so the notice still carries it if the list is reloaded
    // first.
    Dispatch::mainAsync([device] {
        NotificationCenter::defaultCenter().post(
            DeviceViewControllerDidSelectDevice, nullptr, {{DataUserInfoDeviceKey, QVariant::fromValue(device)}});
    });
}

} // namespace tarvex
