/*
 * Keeps a device's requests oldest first in m_entries and shows them newest first. All of them are
 * shown, or, while a search is active, only those whose indexes are in m_rows. Each entry's search
 * keys are made once: an ASCII method or path is packed as bytes into shared key blocks, and a
 * non-ASCII one goes into that entry's WideKeys. reload and setSearchText reset the model, while
 * insertRequest and removeRow keep both containers in step and report single rows.
 */
#include "inspector/RequestListModel.h"

#include "capture/Data.h"

#include <algorithm>

namespace tarvex {

namespace {
constexpr size_t kKeyBlockSize = 256 * 1024;
}

RequestListModel::RequestListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

const char *RequestListModel::storeAscii(const QString &ascii)
{
    const size_t size = size_t(ascii.size());
    // Empty texts store nothing; keysOf turns the null pointer into an empty view.
    if (size == 0)
        return nullptr;
    // When the current block cannot hold the text, a new block is started and the old block's
    // unused tail is left empty. A text longer than a block gets a block of its own size.
    if (size > m_keyFree) {
        const size_t blockSize = std::max(kKeyBlockSize, size);
        m_keyBlocks.push_back(std::make_unique<char[]>(blockSize));
        m_keyCursor = m_keyBlocks.back().get();
        m_keyFree = blockSize;
    }
    char *stored = m_keyCursor;
    const QChar *source = ascii.constData();
    for (size_t i = 0; i < size; ++i)
        stored[i] = char(source[i].unicode());
    m_keyCursor += size;
    m_keyFree -= size;
    return stored;
}

void RequestListModel::clearKeys()
{
    // Entries point into these blocks, so the callers drop m_entries at the same time.
    m_keyBlocks.clear();
    m_keyCursor = nullptr;
    m_keyFree = 0;
}

RequestListModel::Entry RequestListModel::makeEntry(const RequestPtr &request)
{
    Entry entry;
    entry.request = request;
    const QString method = RequestSearch::methodKey(request->method());
    const QString path = RequestSearch::decomposed(request->path());
    const bool methodIsAscii = RequestSearch::isAscii(method);
    const bool pathIsAscii = RequestSearch::isAscii(path);
    if (methodIsAscii) {
        entry.method = storeAscii(method);
        entry.methodSize = quint32(method.size());
    }
    if (pathIsAscii) {
        entry.path = storeAscii(path);
        entry.pathSize = quint32(path.size());
    }
    // WideKeys is allocated only when a key is not ASCII, so an all-ASCII request costs nothing
    // beyond its bytes in the key blocks.
    if (!methodIsAscii || !pathIsAscii) {
        entry.wide = std::make_unique<WideKeys>();
        if (!methodIsAscii) {
            entry.wide->method = method;
            entry.wide->methodIsWide = true;
        }
        if (!pathIsAscii) {
            entry.wide->path = path;
            entry.wide->pathIsWide = true;
        }
    }
    return entry;
}

RequestSearch::Keys RequestListModel::keysOf(const Entry &entry) const
{
    RequestSearch::Keys keys;
    // Null pointers become empty views. A wide key, when present, is passed as well, and
    // RequestSearch then uses it instead of the ASCII view.
    keys.asciiMethod = std::string_view(entry.method ? entry.method : "", entry.methodSize);
    keys.asciiPath = std::string_view(entry.path ? entry.path : "", entry.pathSize);
    if (entry.wide) {
        if (entry.wide->methodIsWide)
            keys.method = &entry.wide->method;
        if (entry.wide->pathIsWide)
            keys.path = &entry.wide->path;
    }
    return keys;
}

void RequestListModel::reload(const DevicePtr &device, const QString &searchText)
{
    beginResetModel();
    m_device = device;
    m_search = RequestSearch(searchText);
    m_entries.clear();
    clearKeys();
    const Data &data = Data::sharedInstance();
    const qsizetype count = device ? data.requestCountForDevice(device) : 0;
    // Newest-first indexes are read from the oldest down, so m_entries ends up oldest first.
    for (qsizetype i = count - 1; i >= 0; --i) {
        if (RequestPtr request = data.requestAtNewestFirstIndex(device, i))
            m_entries.push_back(makeEntry(request));
    }
    refilter();
    endResetModel();
}

void RequestListModel::setSearchText(const QString &searchText)
{
    beginResetModel();
    m_search = RequestSearch(searchText);
    refilter();
    endResetModel();
}

void RequestListModel::clear()
{
    beginResetModel();
    m_entries.clear();
    m_rows.clear();
    clearKeys();
    endResetModel();
}

void RequestListModel::refilter()
{
    m_rows.clear();
    // With no search text every entry is shown and m_rows stays empty.
    if (m_search.isEmpty())
        return;
    for (qsizetype i = 0; i < qsizetype(m_entries.size()); ++i) {
        if (m_search.matches(keysOf(m_entries[size_t(i)])))
            m_rows.push_back(i);
    }
}

int RequestListModel::insertRequest(const RequestPtr &request)
{
    if (!request || !m_device)
        return -1;
    const qsizetype newestFirst = Data::sharedInstance().newestFirstIndexOfRequest(request, m_device);
    if (newestFirst < 0)
        return -1;
    const qsizetype count = qsizetype(m_entries.size());
    // m_entries is oldest first, so newest-first index k lands k places before the end. With 10
    // entries, k = 0 appends at 10 and k = 3 inserts at 7. The clamp keeps an out-of-range index
    // inside the list.
    const qsizetype at = std::clamp<qsizetype>(count - newestFirst, 0, count);
    Entry entry = makeEntry(request);

    if (m_search.isEmpty()) {
        // Rows count from the newest end. With at = 7 among 10 entries the row is 3, which after
        // the insert equals 11 - 1 - 7.
        const int row = int(count - at);
        beginInsertRows(QModelIndex(), row, row);
        m_entries.insert(m_entries.begin() + at, std::move(entry));
        endInsertRows();
        return row;
    }

    const bool matches = m_search.matches(keysOf(entry));
    // Rows keep their requests: only the indexes behind the new entry move up.
    m_entries.insert(m_entries.begin() + at, std::move(entry));
    // m_rows is ascending, so walking from the back stops at the first index below at.
    for (auto it = m_rows.rbegin(); it != m_rows.rend() && *it >= at; ++it)
        ++*it;
    if (!matches)
        return -1;
    const auto position = std::lower_bound(m_rows.begin(), m_rows.end(), at);
    // Rows count from the end of m_rows, so the new row is the number of matching entries newer
    // than this one.
    const int row = int(m_rows.end() - position);
    beginInsertRows(QModelIndex(), row, row);
    m_rows.insert(position, at);
    endInsertRows();
    return row;
}

void RequestListModel::removeRow(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    // The index is taken before the erase, since erasing shifts the mapping.
    const qsizetype index = entryIndexOfRow(row);
    m_entries.erase(m_entries.begin() + index);
    if (!m_search.isEmpty()) {
        // The shown entry's index is in m_rows. It is erased, and every later index drops by one
        // to follow the removed entry.
        const auto position = std::lower_bound(m_rows.begin(), m_rows.end(), index);
        for (auto it = m_rows.erase(position); it != m_rows.end(); ++it)
            --*it;
    }
    endRemoveRows();
}

qsizetype RequestListModel::entryIndexOfRow(int row) const
{
    if (m_search.isEmpty())
        return qsizetype(m_entries.size()) - 1 - row;
    // Row 0 is the last element of m_rows, the newest matching entry.
    return m_rows[m_rows.size() - 1 - size_t(row)];
}

RequestPtr RequestListModel::requestAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    return m_entries[size_t(entryIndexOfRow(row))].request;
}

int RequestListModel::rowOfRequest(const RequestPtr &request) const
{
    if (!request)
        return -1;
    // The rows hold the store's own records, so the same object is nearly always there; record
    // equality is the slower second pass.
    const int rows = rowCount();
    for (int row = 0; row < rows; ++row) {
        if (m_entries[size_t(entryIndexOfRow(row))].request == request)
            return row;
    }
    const QString uuid = request->uuid();
    for (int row = 0; row < rows; ++row) {
        const Request &candidate = *m_entries[size_t(entryIndexOfRow(row))].request;
        if (candidate.uuid() == uuid && candidate.isEqual(*request))
            return row;
    }
    return -1;
}

QList<RequestPtr> RequestListModel::requests() const
{
    QList<RequestPtr> list;
    list.reserve(qsizetype(m_entries.size()));
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        list.append(it->request);
    return list;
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
    // The range is clipped to the current rows; an empty or inverted range signals nothing.
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, rowCount() - 1);
    for (int row = firstRow; row <= lastRow; ++row) {
        if (requestAt(row)->uuid() == response->uuid()) {
            const QModelIndex changed = index(row);
            // Only ResponseRole changed, and data() looks the response up on each read.
            emit dataChanged(changed, changed, {ResponseRole});
        }
    }
}

int RequestListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_search.isEmpty() ? m_entries.size() : m_rows.size());
}

QVariant RequestListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const RequestPtr request = requestAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return QString(request->method() + QLatin1Char(' ') + request->path());
    case RequestRole:
        return QVariant::fromValue(request);
    case ResponseRole:
        // The response is not kept in the entry; each read asks the store, for the shown device.
        return QVariant::fromValue(Data::sharedInstance().responseForRequest(request, m_device));
    default:
        return {};
    }
}

QHash<int, QByteArray> RequestListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(RequestRole, "request");
    names.insert(ResponseRole, "response");
    return names;
}

} // namespace tarvex
