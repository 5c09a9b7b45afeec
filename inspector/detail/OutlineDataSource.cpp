/*
 * Presents a printed JSON value as a tree model with key, value and type columns, reading every
 * cell from the printed lines. A Root owns the printed text and the top node. Each Node stands for
 * one object or array and lists the lines its entries start on, with object entries in collated
 * key order. A Node is made only when a view first reaches it. Every index carries the node whose
 * list holds its row, so parent() climbs one node and containerNode() descends one.
 */
#include "inspector/detail/OutlineDataSource.h"

#include "inspector/detail/KeyCollation.h"

#include <QHash>

namespace tarvex {

namespace {

// An array entry appends "[row]", since array rows keep printed order. An object entry appends "."
// and its key, or gives the bare key directly under the root. Example: key "id" under a top-level
// "user" gives "user.id", and row 2 of a root array gives "@self[2]".
QString childPath(const OutlineDataSource::Node &parent, int row, QByteArrayView line)
{
    if (!parent.container->isObject)
        return parent.path + QLatin1Char('[') + QString::number(row) + QLatin1Char(']');
    const QString key = JsonHighlighter::unescaped(JsonHighlighter::lineParts(line, true).key);
    return parent.parent ? parent.path + QLatin1Char('.') + key : key;
}

} // namespace

OutlineDataSource::Tree OutlineDataSource::makeTree(JsonHighlighter::PrintedPtr printed)
{
    // Without a print or a container there is no tree, and the model has no rows.
    if (!printed || printed->containers.empty())
        return nullptr;
    auto tree = std::make_unique<Root>();
    tree->printed = std::move(printed);
    tree->node = std::make_unique<Node>();
    tree->node->container = &tree->printed->containers.front();
    tree->node->path = QStringLiteral("@self");
    makeChildren(*tree->printed, tree->node.get());
    return tree;
}

void OutlineDataSource::makeChildren(const JsonHighlighter::Printed &printed, Node *node)
{
    if (node->childrenMade)
        return;
    node->childrenMade = true;
    const JsonHighlighter::Container &container = *node->container;
    std::vector<quint32> lines;
    lines.reserve(container.count);
    if (container.count > 0) {
        for (quint32 line = container.line + 1; line < container.endLine;) {
            lines.push_back(line);
            const JsonHighlighter::Container *child = printed.containerAt(line);
            line = child ? child->endLine + 1 : line + 1;
        }
    }
    // Arrays keep printed order because their rows are their positions; fewer than two entries
    // need no sort.
    if (!container.isObject || lines.size() < 2) {
        node->childLines = std::move(lines);
        return;
    }
    QStringList keys;
    keys.reserve(qsizetype(lines.size()));
    // Lines are grouped per key in printed order, so that duplicate keys survive the sort.
    QHash<QString, QList<quint32>> linesOfKey;
    for (const quint32 line : lines) {
        const QString key = JsonHighlighter::unescaped(JsonHighlighter::lineParts(printed.line(line), true).key);
        keys.append(key);
        linesOfKey[key].append(line);
    }
    keys = KeyCollation::sortedKeys(std::move(keys));
    // Each key's lines are handed out in turn. Example: keys b, a, b sort to a, b, b and take a's
    // line, then the first b's line, then the second b's.
    QHash<QString, qsizetype> taken;
    node->childLines.reserve(lines.size());
    for (const QString &key : std::as_const(keys))
        node->childLines.push_back(linesOfKey.value(key).at(taken[key]++));
}

// Type cells draw in half-transparent black.
OutlineDataSource::OutlineDataSource(QObject *parent)
    : QAbstractItemModel(parent)
    , m_secondary(0, 0, 0, 128)
{ }

OutlineDataSource::~OutlineDataSource() = default;

void OutlineDataSource::setJsonObject(const std::optional<QJsonValue> &value)
{
    setTree(value ? makeTree(JsonHighlighter::print(*value)) : nullptr);
}

void OutlineDataSource::setTree(Tree tree)
{
    beginResetModel();
    // The old tree is freed only on leaving, after endResetModel, so the nodes that existing
    // indexes point into outlive the reset's notifications.
    Tree old = std::move(m_tree);
    m_tree = std::move(tree);
    endResetModel();
}

QString OutlineDataSource::columnIdentifier(int column)
{
    switch (column) {
    case KeyColumn:
        return QStringLiteral("key");
    case ValueColumn:
        return QStringLiteral("value");
    case TypeColumn:
        return QStringLiteral("type");
    default:
        return {};
    }
}

QString OutlineDataSource::keyText(const QString &path)
{
    // Array rows show as "Item n", taking the digits between the last "[" and the final "]". Other
    // paths show their last dotted part: "user.id" shows "id", and "@self" stays whole.
    if (path.endsWith(QLatin1Char(']'))) {
        const qsizetype open = path.lastIndexOf(QLatin1Char('['));
        if (open >= 0)
            return QStringLiteral("Item ") + path.mid(open + 1, path.size() - open - 2);
    }
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? path : path.mid(dot + 1);
}

OutlineDataSource::Node *OutlineDataSource::containerNode(const QModelIndex &index) const
{
    if (!m_tree)
        return nullptr;
    // The invalid index stands for the root.
    if (!index.isValid())
        return m_tree->node.get();
    Node *parent = static_cast<Node *>(index.internalPointer());
    const quint32 line = parent->childLines[size_t(index.row())];
    const JsonHighlighter::Container *container = m_tree->printed->containerAt(line);
    // An entry that opens no container is a leaf and gets no node.
    if (!container)
        return nullptr;
    // A node is made on first request and kept in its parent's slot for that row, so later calls
    // return the same pointer.
    std::unique_ptr<Node> &slot = parent->children[index.row()];
    if (!slot) {
        slot = std::make_unique<Node>();
        slot->parent = parent;
        slot->row = index.row();
        slot->container = container;
        slot->path = childPath(*parent, index.row(), m_tree->printed->line(line));
    }
    return slot.get();
}

QModelIndex OutlineDataSource::index(int row, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= ColumnCount || row < 0 || (parent.isValid() && parent.column() != 0))
        return {};
    Node *node = containerNode(parent);
    if (!node || quint32(row) >= node->container->count)
        return {};
    // Listing the parent's child lines here means childLines is filled for every row that an index
    // exists for, which data() and rowCount() rely on.
    makeChildren(*m_tree->printed, node);
    return createIndex(row, column, node);
}

QModelIndex OutlineDataSource::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    // The pointer is the node that lists this row, so the parent index is that node itself, found
    // at its row in its own parent's list. A row listed by the root has no parent index.
    Node *parentNode = static_cast<Node *>(child.internalPointer());
    if (!parentNode->parent)
        return {};
    return createIndex(parentNode->row, 0, parentNode->parent);
}

int OutlineDataSource::rowCount(const QModelIndex &parent) const
{
    if (!m_tree || (parent.isValid() && parent.column() != 0))
        return 0;
    if (!parent.isValid())
        return int(m_tree->node->container->count);
    const Node *node = static_cast<Node *>(parent.internalPointer());
    // The row's own size is the count of the container its line opens; a leaf has none.
    const JsonHighlighter::Container *container = m_tree->printed->containerAt(node->childLines[size_t(parent.row())]);
    return container ? int(container->count) : 0;
}

int OutlineDataSource::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

bool OutlineDataSource::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0;
}

QVariant OutlineDataSource::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_tree)
        return {};
    const Node *node = static_cast<Node *>(index.internalPointer());
    const quint32 line = node->childLines[size_t(index.row())];
    const QByteArrayView text = m_tree->printed->line(line);
    // Key cells show the last part of the entry's path, while PathRole gives the whole path.
    if (role == PathRole || ((role == Qt::DisplayRole || role == Qt::ToolTipRole) && index.column() == KeyColumn)) {
        const QString path = childPath(*node, index.row(), text);
        return role == PathRole ? path : keyText(path);
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const QByteArrayView value = JsonHighlighter::lineParts(text, node->container->isObject).value;
        const char first = value.isEmpty() ? '\0' : value.front();
        if (index.column() == ValueColumn) {
            switch (first) {
            case '[': {
                // Example: an array of 3 shows "3 items", one of 1 shows "1 item"; objects show
                // nothing.
                const quint32 count = m_tree->printed->containerAt(line)->count;
                return QStringLiteral("%1 item%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
            }
            case '{':
                return QString();
            case '"':
                return JsonHighlighter::unescaped(value);
            case 'n':
                return QStringLiteral("null");
            // true and false show as 1 and 0, and their type falls to Number below.
            case 't':
                return QStringLiteral("1");
            case 'f':
                return QStringLiteral("0");
            default:
                return QString::fromLatin1(value); // the number as written in the text
            }
        }
        if (index.column() == TypeColumn) {
            switch (first) {
            case '[':
                return QStringLiteral("Array");
            case '"':
                return QStringLiteral("String");
            case '{':
                return QStringLiteral("Object");
            case 'n':
                return QString();
            default:
                return QStringLiteral("Number");
            }
        }
        return {};
    }
    // Selected rows draw in the highlighted-text colour whatever this says.
    if (role == Qt::ForegroundRole && index.column() == TypeColumn)
        return m_secondary;
    return {};
}

QVariant OutlineDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case KeyColumn:
        return tr("Key");
    case ValueColumn:
        return tr("Value");
    case TypeColumn:
        return tr("Type");
    default:
        return {};
    }
}

Qt::ItemFlags OutlineDataSource::flags(const QModelIndex &index) const
{
    // Rows can be selected but not edited.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace tarvex
