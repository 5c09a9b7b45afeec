/*
 * Presents one device's requests, newest first, read straight from the shared Data store. A
 * RequestSearchIndex of search keys is kept per device, in oldest-first store order, and
 * requestAdded updates it for every device. With no search, row r is newest-first store index r.
 * While searching, m_rows holds ascending oldest-first positions of the matches, read backwards.
 * m_pendingRow bridges the moment when the store already holds a new request but the rows do not.
 */
#include "inspector/requests/RequestListModel.h"

#include "capture/Data.h"

#include <algorithm>

namespace tarvex {

RequestListModel::RequestListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

RequestListModel::~RequestListModel() = default;

// A null device has no index; any other gets an empty one on first use.
RequestSearchIndex *RequestListModel::findIndex(const DevicePtr &device)
{
    return device ? &m_indexes.findOrCreate(device) : nullptr;
}

// The caller must pass a device, since the pointer is dereferenced. On a rebuild, position p is
// filled from newest-first index count-1-p, so with 3 requests position 0 is the oldest, at
// newest-first index 2.
RequestSearchIndex &RequestListModel::indexFor(const DevicePtr &device)
{
    RequestSearchIndex &index = *findIndex(device);
    const Data &data = Data::sharedInstance();
    const size_t count = size_t(data.requestCountForDevice(device));
    if (index.size() != count) {
        // Requests that arrived while nobody listened (or a change made behind the list's back).
        index.clear();
        for (size_t position = 0; position < count; ++position)
            index.insert(position, *data.requestAtNewestFirstIndex(device, qsizetype(count - 1 - position)));
    }
    return index;
}

size_t RequestListModel::storeCount() const
{
    return size_t(Data::sharedInstance().requestCountForDevice(m_device));
}

// An empty previous text never narrows, so reload always filters the whole index.
void RequestListModel::reload(const DevicePtr &device, const QString &searchText)
{
    beginResetModel();
    m_device = device;
    m_index = device ? &indexFor(device) : nullptr;
    m_search = RequestSearch(searchText);
    refilter(QString());
    endResetModel();
}

void RequestListModel::setSearchText(const QString &searchText)
{
    // Captured before the search is replaced, so that refilter can decide whether the new text
    // only narrows the old one.
    const QString previous = m_search.text();
    beginResetModel();
    m_search = RequestSearch(searchText);
    if (m_device)
        m_index = &indexFor(m_device);
    refilter(previous);
    endResetModel();
}

void RequestListModel::refilter(const QString &previousText)
{
    // Empty rows stand for an unfiltered list: rowCount then counts the whole index.
    RequestPositions previous = std::move(m_rows);
    m_rows = RequestPositions();
    if (m_search.isEmpty() || !m_index)
        return;
    // When the text only narrows the previous one, only the previous matches are tested; "GET /a"
    // after "GET /" is one such case.
    m_rows = m_search.narrows(previousText) ? m_index->filter(m_search, previous) : m_index->filter(m_search);
}

RequestListModel::Added RequestListModel::requestAdded(const RequestPtr &request, const DevicePtr &device)
{
    if (!request || !device)
        return {};
    const Data &data = Data::sharedInstance();
    const qsizetype newestFirst = data.newestFirstIndexOfRequest(request, device);
    RequestSearchIndex *index = findIndex(device);
    const bool shown = m_device && index == m_index;
    // A request the store does not hold gets no row.
    if (newestFirst < 0)
        return {shown, -1};
    const size_t count = size_t(data.requestCountForDevice(device));
    // The store appends, so with 5 requests newest-first index 0 becomes position 4.
    const size_t position = count - 1 - size_t(newestFirst);
    // The index must be exactly one request behind the store. Otherwise it is rebuilt, with a full
    // reset when it is shown.
    if (index->size() + 1 != count) {
        if (!shown) {
            indexFor(device);
            return {};
        }
        reload(m_device, m_search.text());
        return {true, rowOfRequest(request)};
    }
    if (!shown) {
        index->insert(position, *request);
        return {};
    }

    if (m_search.isEmpty()) {
        const int row = int(newestFirst);
        // Until the insertion is done, the rows read past the store's new request.
        m_pendingRow = row;
        beginInsertRows(QModelIndex(), row, row);
        index->insert(position, *request);
        m_pendingRow = -1;
        endInsertRows();
        return {true, row};
    }

    // Rows keep their requests: only the positions behind the new one move up.
    m_rows.forEachDownFrom(m_rows.size(), [position](quint32 &stored, size_t) {
        if (stored < position)
            return false;
        ++stored;
        return true;
    });
    index->insert(position, *request);
    // A non-matching request shifts positions but adds no row.
    if (!index->matches(m_search, position))
        return {true, -1};
    const size_t at = m_rows.lowerBound(quint32(position), std::less<quint32>());
    // Rows read m_rows backwards. Inserting 3 into {1, 4, 5} gives at 1 and row 2, which is
    // position 3 in {1, 3, 4, 5}.
    const int row = int(m_rows.size() - at);
    beginInsertRows(QModelIndex(), row, row);
    m_rows.insert(at, quint32(position));
    endInsertRows();
    return {true, row};
}

void RequestListModel::removeRow(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    // Read before the store changes, because both depend on it.
    const RequestPtr request = requestAt(row);
    const size_t position = positionOfRow(row);
    beginRemoveRows(QModelIndex(), row, row);
    Data::sharedInstance().clearRequest(request, m_device);
    m_index->erase(position);
    if (!m_search.isEmpty()) {
        const size_t at = m_rows.size() - 1 - size_t(row);
        m_rows.erase(at);
        // The entries that were after the erased one are the newer positions, each one lower now.
        // For example, {1, 3, 4, 5} with row 1 (position 4) removed becomes {1, 3, 4}.
        m_rows.forEachFrom(at, [](quint32 &stored, size_t) {
            --stored;
            return true;
        });
    }
    endRemoveRows();
}

void RequestListModel::deviceCleared(const DevicePtr &device)
{
    RequestSearchIndex *index = findIndex(device);
    // A device that is not shown only loses its keys; the shown one resets the view.
    if (index != m_index) {
        index->clear();
        return;
    }
    beginResetModel();
    index->clear();
    m_rows = RequestPositions();
    endResetModel();
}

size_t RequestListModel::positionOfRow(int row) const
{
    if (m_search.isEmpty()) {
        // For example, with 5 requests in the store and row 0 pending, row 0 reads newest-first
        // index 1, which is position 3.
        const size_t newestFirst = size_t(row) + (m_pendingRow >= 0 && row >= m_pendingRow ? 1 : 0);
        return storeCount() - 1 - newestFirst;
    }
    return m_rows[m_rows.size() - 1 - size_t(row)];
}

RequestPtr RequestListModel::requestAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const size_t count = storeCount();
    // Converts the oldest-first position back to the store's newest-first index.
    return Data::sharedInstance().requestAtNewestFirstIndex(m_device, qsizetype(count - 1 - positionOfRow(row)));
}

int RequestListModel::rowOfRequest(const RequestPtr &request) const
{
    if (!request || !m_device)
        return -1;
    const qsizetype newestFirst = Data::sharedInstance().newestFirstIndexOfRequest(request, m_device);
    if (newestFirst < 0)
        return -1;
    if (m_search.isEmpty())
        return newestFirst < rowCount() ? int(newestFirst) : -1;
    const quint32 position = quint32(storeCount() - 1 - size_t(newestFirst));
    // Binary search in the ascending positions; the row counts from the newest end.
    const size_t at = m_rows.lowerBound(position, std::less<quint32>());
    if (at == m_rows.size() || m_rows[at] != position)
        return -1;
    return int(m_rows.size() - 1 - at);
}

qsizetype RequestListModel::requestCount() const
{
    return m_index ? qsizetype(m_index->size()) : 0;
}

QList<RequestPtr> RequestListModel::requests() const
{
    return m_device ? Data::sharedInstance().requestsForDevice(m_device) : QList<RequestPtr>();
}

QList<RequestPtr> RequestListModel::filteredRequests() const
{
    QList<RequestPtr> list;
    const int rows = rowCount();
    list.reserve(rows);
    for (int row = 0; row < rows; ++row)
        list.append(requestAt(row));
    return list;
}

void RequestListModel::responseArrived(const ResponsePtr &response, int firstRow, int lastRow)
{
    if (!response)
        return;
    // Clamped to existing rows. Only ResponseRole changes for rows whose request uuid equals the
    // response's.
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, rowCount() - 1);
    for (int row = firstRow; row <= lastRow; ++row) {
        if (requestAt(row)->uuid() == response->uuid()) {
            const QModelIndex changed = index(row);
            emit dataChanged(changed, changed, {ResponseRole});
        }
    }
}

int RequestListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: no rows below any item.
    if (parent.isValid() || !m_index)
        return 0;
    return int(m_search.isEmpty() ? m_index->size() : m_rows.size());
}

QVariant RequestListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const RequestPtr request = requestAt(index.row());
    if (!request)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // Method and path joined by a space, as in "GET /items".
        return QString(request->method() + QLatin1Char(' ') + request->path());
    case RequestRole:
        return QVariant::fromValue(request);
    case ResponseRole:
        return QVariant::fromValue(Data::sharedInstance().responseForRequest(request, m_device));
    default:
        return {};
    }
}

QHash<int, QByteArray> RequestListModel::roleNames() const
{
    // Adds the two custom roles by name to the base model's names.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(RequestRole, "request");
    names.insert(ResponseRole, "response");
    return names;
}

} // namespace tarvex
