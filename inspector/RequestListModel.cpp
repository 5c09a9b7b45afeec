#include "inspector/RequestListModel.h"

#include "capture/Data.h"

#include <algorithm>

namespace tarvex {

RequestListModel::RequestListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void RequestListModel::reload(const DevicePtr &device, const QString &searchText)
{
    beginResetModel();
    m_device = device;
    m_search = RequestSearch(searchText);
    m_entries.clear();
    const Data &data = Data::sharedInstance();
    const qsizetype count = device ? data.requestCountForDevice(device) : 0;
    m_entries.reserve(size_t(count));
    for (qsizetype i = count - 1; i >= 0; --i) {
        if (RequestPtr request = data.requestAtNewestFirstIndex(device, i))
            m_entries.push_back({request, RequestSearch::keysFor(*request)});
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
    endResetModel();
}

void RequestListModel::refilter()
{
    m_rows.clear();
    if (m_search.isEmpty())
        return;
    for (qsizetype i = 0; i < qsizetype(m_entries.size()); ++i) {
        if (m_search.matches(m_entries[size_t(i)].keys))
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
    const qsizetype at = std::clamp<qsizetype>(count - newestFirst, 0, count);
    Entry entry{request, RequestSearch::keysFor(*request)};

    if (m_search.isEmpty()) {
        const int row = int(count - at);
        beginInsertRows(QModelIndex(), row, row);
        m_entries.insert(m_entries.begin() + at, std::move(entry));
        endInsertRows();
        return row;
    }

    const bool matches = m_search.matches(entry.keys);
    // Rows keep their requests: only the indexes behind the new entry move up.
    m_entries.insert(m_entries.begin() + at, std::move(entry));
    for (auto it = m_rows.rbegin(); it != m_rows.rend() && *it >= at; ++it)
        ++*it;
    if (!matches)
        return -1;
    const auto position = std::lower_bound(m_rows.begin(), m_rows.end(), at);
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
    const qsizetype index = entryIndexOfRow(row);
    m_entries.erase(m_entries.begin() + index);
    if (!m_search.isEmpty()) {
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
    const int rows = rowCount();
    for (int row = 0; row < rows; ++row) {
        const RequestPtr &candidate = m_entries[size_t(entryIndexOfRow(row))].request;
        if (candidate == request || candidate->isEqual(*request))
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
