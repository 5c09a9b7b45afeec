#pragma once

#include "capture/ChunkedList.h"
#include "capture/Data.h"
#include "capture/DeviceMap.h"
#include "capture/Records.h"
#include "inspector/requests/RequestSearch.h"

#include <QAbstractListModel>

#include <memory>

namespace tarvex {

// The rows of the request list: the shown device's requests that pass the search, newest first.
// Rows are read from the store itself. Every device's search keys are kept up to date as requests
// arrive (requestAdded), so showing a device costs nothing per request, and a search runs over
// prepared keys; a search text that extends the previous one only narrows its matches.
class RequestListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        RequestRole = Qt::UserRole + 1, // RequestPtr
        ResponseRole, // ResponsePtr from the store, or none
    };

    explicit RequestListModel(QObject *parent = nullptr);
    ~RequestListModel() override;

    QString searchText() const { return m_search.text(); }

    // Shows the device's list from the store, filtered by the text (a reset).
    void reload(const DevicePtr &device, const QString &searchText);
    // Filters the shown list by another text (a reset).
    void setSearchText(const QString &searchText);
    // Takes in a request that the store has just added for any device: whether the device is the
    // shown one and, when it is, the request's row (-1 when it does not pass the search).
    struct Added
    {
        bool shown = false;
        int row = -1;
    };
    Added requestAdded(const RequestPtr &request, const DevicePtr &device);
    // Removes the request of a row and its response from the store, and the row.
    void removeRow(int row);
    // The store has emptied the device's lists.
    void deviceCleared(const DevicePtr &device);

    RequestPtr requestAt(int row) const;
    // The row whose request is equal to the given one, or -1.
    int rowOfRequest(const RequestPtr &request) const;
    // Every request of the device, newest first, and the rows' requests.
    qsizetype requestCount() const;
    QList<RequestPtr> requests() const;
    QList<RequestPtr> filteredRequests() const;

    // Repaints the given rows whose request has the response's uuid.
    void responseArrived(const ResponsePtr &response, int firstRow, int lastRow);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    // The device's index, rebuilt from the store when it is out of step with it.
    RequestSearchIndex &indexFor(const DevicePtr &device);
    RequestSearchIndex *findIndex(const DevicePtr &device);
    void refilter(const QString &previousText);
    // Oldest-first store position of a row.
    size_t positionOfRow(int row) const;
    size_t storeCount() const;

    DevicePtr m_device;
    RequestSearchIndex *m_index = nullptr;
    RequestSearch m_search;
    RequestPositions m_rows; // while searching: oldest-first store positions, ascending
    DeviceMap<RequestSearchIndex> m_indexes;
    int m_pendingRow = -1; // a row that the store holds and the rows do not yet
};

} // namespace tarvex
