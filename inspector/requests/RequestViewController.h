#pragma once

#include "capture/Records.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <QString>

#include <functional>
#include <memory>

class QKeyEvent;

namespace Ui {
class RequestViewController;
}

namespace tarvex {

class RequestListModel;
class RequestCellDelegate;

// Posted on every change of the request list's selection: with "DataUserInfoDeviceKey" and
// "DataUserInfoRequestKey" while a row is selected, with no payload otherwise.
extern const QString RequestViewControllerDidSelectRequest;

// The pane of the main window that lists the shown device's requests, newest first, narrowed by the
// search field; Delete removes the selected request, the trash button all of the device's traffic.
class RequestViewController : public ViewController
{
    Q_OBJECT

public:
    explicit RequestViewController(QObject *parent = nullptr);
    ~RequestViewController() override;

    RequestListModel *model() const { return m_model; }

    DevicePtr device() const { return m_device; }
    // Every assignment, an equal device included, reloads the list and selects its first row.
    void setDevice(const DevicePtr &device);
    QList<RequestPtr> requests() const;
    QList<RequestPtr> filteredRequests() const;

    // What starts the device link when the view loads; tests replace it.
    static void setDeviceLinkStarter(std::function<void()> starter);

public slots:
    void handleTrashButton();
    void handleSearchField();
    void filterRequests();
    void selectFirstIfAvailable();
    void selectCurrentRequest();

public:
    void handleRequestNotification(const Notification &notification);
    void handleDeviceSelection(const Notification &notification);
    void handleResponseNotification(const Notification &notification);

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Keys that reach the list and that the table does not handle itself. Returns whether it was consumed.
    virtual bool keyDown(QKeyEvent *event);

private:
    static bool isTableKey(const QKeyEvent *event);
    int selectedRow() const;
    // Selects one row (or none for -1) without announcing it.
    void selectRowSilently(int row);
    void tableViewSelectionDidChange();

    std::unique_ptr<Ui::RequestViewController> m_ui;
    RequestListModel *m_model = nullptr;
    RequestCellDelegate *m_delegate = nullptr;
    DevicePtr m_device;
    ObserverToken m_deviceSelectionObserver;
    ObserverToken m_responseObserver;
    bool m_silent = false;
};

} // namespace tarvex
