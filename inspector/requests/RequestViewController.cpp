/*
 * Drives the request pane: it builds the table, search field and trash button, keeps a
 * RequestListModel in step with the shown device and the capture store, and posts
 * RequestViewControllerDidSelectRequest when the selected request changes. Changes made in code,
 * such as switching device, filtering, new requests, deleting and clearing, set m_silent so the
 * table's selectionChanged does not post, then post once themselves after comparing with the row
 * selected before. New requests update the model one at a time, with a full reload when the
 * model's count or search text disagrees with the store or the field. Key presses are filtered:
 * navigation keys go to the table, Delete and Backspace remove the selected request, and other
 * characters are consumed.
 */
#include "inspector/requests/RequestViewController.h"

#include "capture/Constants.h"
#include "capture/Data.h"
#include "inspector/requests/RequestCellDelegate.h"
#include "inspector/requests/RequestListModel.h"
#include "inspector/requests/RequestTableView.h"

#include "appearance/TableRowView.h"
#include "capture/Server.h"
#include "inspector/devices/DeviceViewController.h"

#include "ui_RequestViewController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace tarvex {

const QString RequestViewControllerDidSelectRequest = QStringLiteral("RequestViewControllerDidSelectRequest");

namespace {

std::function<void()> &deviceLinkStarter()
{
    // A function-local static so setDeviceLinkStarter works before any controller exists; the
    // default only calls Server::sharedInstance() and discards the result.
    static std::function<void()> starter = [] { (void)Server::sharedInstance(); };
    return starter;
}

// The pane asks for 250 points of width and never takes less.
class RequestPane : public QWidget
{
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {250, QWidget::sizeHint().height()}; }
};

template <typename T> T payloadValue(const Notification &notification, const QString &key)
{
    const QVariant value = notification.userInfo.value(key);
    // The type is checked exactly rather than converted; a missing key or another type gives a
    // value-initialised T, which callers test with !.
    if (value.metaType() != QMetaType::fromType<T>())
        return {};
    return value.value<T>();
}

} // namespace

RequestViewController::RequestViewController(QObject *parent)
    : ViewController(parent)
{ }

RequestViewController::~RequestViewController()
{
    // Undoes both kinds of observer from viewDidLoad: the member-function one by this pointer, the
    // two closures through their tokens.
    NotificationCenter::defaultCenter().removeObserver(this);
    m_deviceSelectionObserver.remove();
    m_responseObserver.remove();
}

void RequestViewController::setDeviceLinkStarter(std::function<void()> starter)
{
    deviceLinkStarter() = std::move(starter);
}

QWidget *RequestViewController::loadView()
{
    auto *pane = new RequestPane;
    m_ui = std::make_unique<Ui::RequestViewController>();
    m_ui->setupUi(pane);
    m_ui->trashButton->setIcon(pane->style()->standardIcon(QStyle::SP_TrashIcon));

    m_model = new RequestListModel(this);
    m_delegate = new RequestCellDelegate(this);
    m_ui->tableView->setRowHeight(RequestCell::rowHeight);
    m_ui->tableView->setModel(m_model);
    m_ui->tableView->setItemDelegate(m_delegate);
    TableRowView::install(m_ui->tableView);
    // Key presses on the table reach eventFilter before the table handles them.
    m_ui->tableView->installEventFilter(this);

    connect(m_ui->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &RequestViewController::tableViewSelectionDidChange);
    connect(m_ui->searchField, &QLineEdit::textEdited, this, &RequestViewController::handleSearchField);
    connect(m_ui->trashButton, &QToolButton::clicked, this, &RequestViewController::handleTrashButton);
    return pane;
}

void RequestViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    view()->setMinimumWidth(250);

    // An empty starter from setDeviceLinkStarter is skipped.
    if (deviceLinkStarter())
        deviceLinkStarter()();

    NotificationCenter &center = NotificationCenter::defaultCenter();
    m_deviceSelectionObserver = center.addObserverForName(DeviceViewControllerDidSelectDevice, nullptr,
        [this](const Notification &notification) { handleDeviceSelection(notification); });
    center.addObserver(this, &RequestViewController::handleRequestNotification, DataDidReceiveNewRequestNotification);
    // A response that arrives while its row is on screen shows at once.
    m_responseObserver = center.addObserverForName(DataDidReceiveNewResponseNotification, nullptr,
        [this](const Notification &notification) { handleResponseNotification(notification); });
}

void RequestViewController::setDevice(const DevicePtr &device)
{
    m_device = device;
    if (!device)
        return;
    // Whatever the filtering kept selected, a device shown afresh starts at its newest row.
    m_silent = true;
    m_model->reload(device, m_ui->searchField->text());
    selectRowSilently(m_model->rowCount() > 0 ? 0 : -1);
    m_silent = false;
    selectCurrentRequest();
}

QList<RequestPtr> RequestViewController::requests() const
{
    return m_model ? m_model->requests() : QList<RequestPtr>();
}

QList<RequestPtr> RequestViewController::filteredRequests() const
{
    return m_model ? m_model->filteredRequests() : QList<RequestPtr>();
}

void RequestViewController::filterRequests()
{
    const int previousRow = selectedRow();
    const RequestPtr previous = m_model->requestAt(previousRow);
    m_silent = true;
    m_model->setSearchText(m_ui->searchField->text());
    // The previous request stays selected if it survived the filter; otherwise the same row number
    // if it still exists, else nothing.
    if (previous) {
        const int row = m_model->rowOfRequest(previous);
        selectRowSilently(row >= 0 ? row : (previousRow < m_model->rowCount() ? previousRow : -1));
    } else {
        selectRowSilently(m_model->rowCount() > 0 ? 0 : -1);
    }
    m_silent = false;
    // Posts only when the row number changed or another request now sits at it; e.g. request A
    // moving from row 5 to row 2 posts, and A staying at row 5 does not.
    if (selectedRow() != previousRow || m_model->requestAt(previousRow) != previous)
        selectCurrentRequest();
}

void RequestViewController::selectFirstIfAvailable()
{
    if (m_model->rowCount() > 0 && selectedRow() != 0) {
        selectRowSilently(0);
        selectCurrentRequest();
    }
    selectCurrentRequest();
}

void RequestViewController::selectCurrentRequest()
{
    const int row = selectedRow();
    const RequestPtr request = m_model ? m_model->requestAt(row) : RequestPtr();
    // Without a request or a device, the notification goes out with no payload.
    if (!request || !m_device) {
        NotificationCenter::defaultCenter().post(RequestViewControllerDidSelectRequest);
        return;
    }
    NotificationCenter::defaultCenter().post(RequestViewControllerDidSelectRequest, nullptr,
        {{DataUserInfoDeviceKey, QVariant::fromValue(m_device)},
            {DataUserInfoRequestKey, QVariant::fromValue(request)}});
}

void RequestViewController::handleSearchField()
{
    // Filtering keeps the old selection where it can; selectFirstIfAvailable then moves it to row
    // 0 when any request matches.
    filterRequests();
    selectFirstIfAvailable();
}

void RequestViewController::handleTrashButton()
{
    // Cleared before the reload so the reloaded list is unfiltered; the field is cleared even with
    // no device.
    m_ui->searchField->clear();
    if (!m_device)
        return;
    // The store is emptied before the model hears of it, so the reload below reads an empty device
    // and the selection can only be cleared.
    Data::sharedInstance().clearDataForDevice(m_device);
    m_model->deviceCleared(m_device);
    m_silent = true;
    m_model->reload(m_device, m_ui->searchField->text());
    selectRowSilently(-1);
    m_silent = false;
    NotificationCenter::defaultCenter().post(RequestViewControllerDidSelectRequest);
}

void RequestViewController::handleRequestNotification(const Notification &notification)
{
    const DevicePtr device = payloadValue<DevicePtr>(notification, DataUserInfoDeviceKey);
    if (!device)
        return;
    const RequestPtr request = payloadValue<RequestPtr>(notification, DataUserInfoRequestKey);
    // Every device's search keys follow the store, shown or not.
    const int previousRow = selectedRow();
    m_silent = true;
    // A notification without a request gives an empty Added, and the device check below decides
    // whether it is shown.
    const RequestListModel::Added added = request ? m_model->requestAdded(request, device) : RequestListModel::Added {};
    // A request counts as shown when the model placed it in the visible list; without one, when
    // the device is the shown one by pointer or by isEqual.
    const bool shown = m_device && (request ? added.shown : (device == m_device || device->isEqual(*m_device)));
    // One request added incrementally is correct only while the model filters by the field's
    // current text; a notification without a request is never in step.
    const bool inStep = request && m_model->searchText() == m_ui->searchField->text();
    if (!shown) {
        m_silent = false;
        return;
    }
    // A count that differs from the store's means a request was missed or dropped; the reload
    // keeps the previous request selected as filterRequests does.
    if (!inStep || m_model->requestCount() != Data::sharedInstance().requestCountForDevice(m_device)) {
        // Out of step with the store: read the whole list again.
        const RequestPtr previous = m_model->requestAt(previousRow);
        m_model->reload(m_device, m_ui->searchField->text());
        if (previous) {
            const int row = m_model->rowOfRequest(previous);
            selectRowSilently(row >= 0 ? row : (previousRow < m_model->rowCount() ? previousRow : -1));
        }
    }
    // An empty selection picks up the first row once any row exists.
    if (previousRow < 0 && m_model->rowCount() > 0)
        selectRowSilently(0);
    m_silent = false;
    // The table announces a selection that moved to another row, as it does for a click.
    if (selectedRow() != previousRow)
        selectCurrentRequest();
}

void RequestViewController::handleDeviceSelection(const Notification &notification)
{
    const DevicePtr device = payloadValue<DevicePtr>(notification, DataUserInfoDeviceKey);
    if (device)
        setDevice(device);
}

void RequestViewController::handleResponseNotification(const Notification &notification)
{
    const ResponsePtr response = payloadValue<ResponsePtr>(notification, DataUserInfoResponseKey);
    // m_ui is null until loadView has run.
    if (!response || !m_device || !m_ui)
        return;
    RequestTableView *table = m_ui->tableView;
    // Only rows on screen are updated: from the row at the viewport's top to the row at its
    // bottom, and no work is done when the top hits no row.
    const int first = table->indexAt(QPoint(0, 0)).row();
    if (first < 0)
        return;
    int last = table->indexAt(QPoint(0, table->viewport()->height() - 1)).row();
    if (last < 0)
        last = m_model->rowCount() - 1;
    m_model->responseArrived(response, first, last);
}

bool RequestViewController::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses on the table or the pane are handled; everything else goes to the base
    // class.
    if (event->type() == QEvent::KeyPress && m_ui && (watched == m_ui->tableView || watched == view())) {
        auto *key = static_cast<QKeyEvent *>(event);
        // The table moves its selection and the focus itself; every other key is the list's.
        if (watched == m_ui->tableView && isTableKey(key))
            return ViewController::eventFilter(watched, event);
        if (keyDown(key)) {
            key->accept();
            return true;
        }
    }
    return ViewController::eventFilter(watched, event);
}

bool RequestViewController::isTableKey(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return true;
    default:
        return false;
    }
}

bool RequestViewController::keyDown(QKeyEvent *event)
{
    // The delete character comes from Delete on X11 (U+007F) and Backspace (U+0008), with any modifiers.
    const QString text = event->text();
    // Delete is recognised by key code or by its character, so it works with any modifiers.
    const bool isDelete = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete || text == QChar(u'\x7f')
        || text == QChar(u'\b');
    if (isDelete) {
        const int row = selectedRow();
        if (row < 0) {
            QApplication::beep();
            return true;
        }
        m_silent = true;
        m_model->removeRow(row);
        // The model is reloaded when removing the row left it out of step with the store's count
        // or with the field's text.
        if (m_model->requestCount() != Data::sharedInstance().requestCountForDevice(m_device)
            || m_model->searchText() != m_ui->searchField->text())
            m_model->reload(m_device, m_ui->searchField->text());
        // The row that followed the removed one takes its place; removing the last row leaves
        // nothing selected.
        selectRowSilently(row < m_model->rowCount() ? row : -1);
        m_silent = false;
        selectCurrentRequest();
        return true;
    }
    // Keys without characters go on to the table; any character is consumed without effect.
    return !text.isEmpty();
}

int RequestViewController::selectedRow() const
{
    if (!m_ui)
        return -1;
    const QModelIndexList rows = m_ui->tableView->selectionModel()->selectedRows();
    // First selected row; the table allows one selection at a time.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void RequestViewController::selectRowSilently(int row)
{
    const bool wasSilent = m_silent;
    m_silent = true;
    QItemSelectionModel *selection = m_ui->tableView->selectionModel();
    // An out-of-range row clears the selection; otherwise the row becomes both current and the
    // only selected one.
    if (row < 0 || row >= m_model->rowCount())
        selection->clear();
    else
        selection->setCurrentIndex(m_model->index(row), QItemSelectionModel::ClearAndSelect);
    // The caller's m_silent is restored rather than cleared, so a call inside a silent section
    // keeps it silent.
    m_silent = wasSilent;
}

void RequestViewController::tableViewSelectionDidChange()
{
    // Only clicks and key moves by the user post here; code-driven changes are silent and post
    // themselves.
    if (!m_silent)
        selectCurrentRequest();
}

} // namespace tarvex
