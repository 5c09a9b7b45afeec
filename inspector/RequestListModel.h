#pragma once

#include "capture/Records.h"
#include "inspector/RequestSearch.h"

#include <QAbstractListModel>

#include <deque>
#include <memory>
#include <vector>

namespace tarvex {

// The rows of the request list: the shown device's requests that pass the search, newest first.
// Rows are read from a copy of the device's list that follows the store incrementally: a new request
// is inserted at its place and only it is searched, so the cost of an arrival does not grow with the
// list. The search keys of each request are prepared once, when it enters the list.
class RequestListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        RequestRole = Qt::UserRole + 1, // RequestPtr
        ResponseRole,                   // ResponsePtr from the store, or none
    };

    explicit RequestListModel(QObject *parent = nullptr);

    DevicePtr device() const { return m_device; }
    QString searchText() const { return m_search.text(); }

    // Re-reads the device's whole list from the store and filters it by the text (a reset).
    void reload(const DevicePtr &device, const QString &searchText);
    // Filters the current list by another text (a reset).
    void setSearchText(const QString &searchText);
    // Shows no request (a reset); the device stays.
    void clear();
    // Takes in a request that the store has just added for the shown device. Returns its row, or -1
    // when it does not pass the search or the store does not hold it.
    int insertRequest(const RequestPtr &request);
    // Drops the request of a row, which the store has already removed.
    void removeRow(int row);

    RequestPtr requestAt(int row) const;
    // The first row whose request is equal to the given one, or -1.
    int rowOfRequest(const RequestPtr &request) const;
    // Every request of the device, newest first, and the rows' requests.
    qsizetype requestCount() const { return qsizetype(m_entries.size()); }
    QList<RequestPtr> requests() const;
    QList<RequestPtr> filteredRequests() const;

    // Repaints the given rows whose request has the response's uuid.
    void responseArrived(const ResponsePtr &response, int firstRow, int lastRow);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    // The search forms of a request's texts that are not ASCII.
    struct WideKeys
    {
        QString method;
        QString path;
        bool methodIsWide = false;
        bool pathIsWide = false;
    };
    struct Entry
    {
        RequestPtr request;
        const char *method = nullptr;
        const char *path = nullptr;
        quint32 methodSize = 0;
        quint32 pathSize = 0;
        std::unique_ptr<WideKeys> wide;
    };

    Entry makeEntry(const RequestPtr &request);
    RequestSearch::Keys keysOf(const Entry &entry) const;
    // Copies ASCII text as bytes into the key blocks, which keep the keys of neighbouring requests
    // side by side, so that a search runs through memory in order.
    const char *storeAscii(const QString &ascii);
    void clearKeys();
    void refilter();
    qsizetype entryIndexOfRow(int row) const;

    DevicePtr m_device;
    RequestSearch m_search;
    // Oldest first, so that the usual arrival is an append. Deques grow in chunks: a list of 100,000
    // requests never moves to a new block of memory in one piece while requests stream in.
    std::deque<Entry> m_entries;
    std::deque<qsizetype> m_rows; // while searching: indexes into m_entries, ascending
    std::vector<std::unique_ptr<char[]>> m_keyBlocks;
    char *m_keyCursor = nullptr;
    size_t m_keyFree = 0;
};

} // namespace tarvex
