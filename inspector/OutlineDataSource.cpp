/*
 * Presents a JSON object or array as a three-column tree model whose nodes are built lazily.
 * makeTree creates the root and its first level, and index() builds a node's children the first
 * time one of them is asked for. childCount reads sizes straight from the JSON, so row counts need
 * no nodes. Each index carries its Node pointer, and each node keeps its parent and row, so
 * parent() answers without searching.
 */
#include "inspector/OutlineDataSource.h"

#include "inspector/KeyCollation.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace tarvex {

// Counts from the JSON itself rather than from children, so the count is right before makeChildren
// has run.
int OutlineDataSource::Node::childCount() const
{
    if (value.isObject())
        return int(value.toObject().size());
    if (value.isArray())
        return int(value.toArray().size());
    return 0;
}

OutlineDataSource::Tree OutlineDataSource::makeTree(const QJsonValue &value)
{
    // Scalars give no tree, so the model shows no rows for them.
    if (!value.isObject() && !value.isArray())
        return nullptr;
    auto root = std::make_unique<Node>();
    root->path = QStringLiteral("@self");
    root->value = value;
    // Only the top level is built here; deeper levels wait for index().
    makeChildren(root.get());
    return root;
}

void OutlineDataSource::makeChildren(Node *node)
{
    // The flag makes repeated calls cheap and keeps existing child nodes, which live indexes point
    // to, from being replaced.
    if (node->childrenMade)
        return;
    node->childrenMade = true;
    // Object members of the root get the bare key as their path, so member "a" is "a" and not
    // "@self.a". Array elements always extend the parent path, giving "@self[0]" at the root.
    const bool atRoot = node->parent == nullptr;
    if (node->value.isObject()) {
        const QJsonObject object = node->value.toObject();
        // Rows follow the collated key order, so a child's row is its position in that order, not
        // in the object.
        const QStringList keys = KeyCollation::sortedKeys(object.keys());
        node->children.reserve(keys.size());
        int row = 0;
        for (const QString &key : keys) {
            auto child = std::make_unique<Node>();
            child->parent = node;
            child->row = row++;
            child->path = atRoot ? key : node->path + QLatin1Char('.') + key;
            child->value = object.value(key);
            node->children.push_back(std::move(child));
        }
    } else if (node->value.isArray()) {
        const QJsonArray array = node->value.toArray();
        node->children.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            auto child = std::make_unique<Node>();
            child->parent = node;
            child->row = int(i);
            child->path = node->path + QLatin1Char('[') + QString::number(i) + QLatin1Char(']');
            child->value = array.at(i);
            node->children.push_back(std::move(child));
        }
    }
}

// Type text stays half-transparent black until setSecondaryColour replaces it.
OutlineDataSource::OutlineDataSource(QObject *parent)
    : QAbstractItemModel(parent)
    , m_secondary(0, 0, 0, 128)
{
}

OutlineDataSource::~OutlineDataSource()
{
    // Release deep trees level by level, not by recursion through the unique_ptrs.
    std::vector<std::unique_ptr<Node>> pending;
    if (m_root)
        pending.push_back(std::move(m_root));
    while (!pending.empty()) {
        std::unique_ptr<Node> node = std::move(pending.back());
        pending.pop_back();
        for (auto &child : node->children)
            pending.push_back(std::move(child));
    }
}

void OutlineDataSource::setJsonObject(const std::optional<QJsonValue> &value)
{
    setTree(value ? makeTree(*value) : nullptr);
}

void OutlineDataSource::setTree(Tree tree)
{
    beginResetModel();
    // The old tree is held in a local, so its nodes are freed only after endResetModel has
    // returned.
    Tree old = std::move(m_root);
    m_root = std::move(tree);
    endResetModel();
}

std::optional<QJsonValue> OutlineDataSource::jsonObject() const
{
    if (!m_root)
        return std::nullopt;
    return m_root->value;
}

QString OutlineDataSource::columnIdentifier(int column)
{
    switch (column) {
    case KeyColumn: return QStringLiteral("key");
    case ValueColumn: return QStringLiteral("value");
    case TypeColumn: return QStringLiteral("type");
    default: return {};
    }
}

// Turns a path into its last step: "items[12]" gives "Item 12", "a.b" gives "b", and "@self" comes
// back whole.
QString OutlineDataSource::keyText(const QString &path)
{
    if (path.endsWith(QLatin1Char(']'))) {
        const qsizetype open = path.lastIndexOf(QLatin1Char('['));
        if (open >= 0)
            return QStringLiteral("Item ") + path.mid(open + 1, path.size() - open - 2);
    }
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? path : path.mid(dot + 1);
}

QString OutlineDataSource::valueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Array: {
        const qsizetype count = value.toArray().size();
        return QStringLiteral("%1 item%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
    }
    case QJsonValue::String: return value.toString();
    // Booleans show as 1 or 0, and typeText files them under Number.
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double: {
        // toInteger returns its default unless the double holds an exact integer, so equal results
        // with defaults 0 and 1 mean an integer. For example, 3.0 gives "3", while 2.5 gives 0 and
        // 1 and falls through to "2.5".
        const qint64 integer = value.toInteger(0);
        if (integer == value.toInteger(1))
            return QString::number(integer);
        const double d = value.toDouble();
        // A number that is not finite shows as an empty cell.
        return std::isfinite(d) ? QString::number(d, 'g', QLocale::FloatingPointShortest) : QString();
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined: return QStringLiteral("null");
    default: return {};
    }
}

QString OutlineDataSource::typeText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Array: return QStringLiteral("Array");
    case QJsonValue::String: return QStringLiteral("String");
    case QJsonValue::Bool:
    case QJsonValue::Double: return QStringLiteral("Number");
    case QJsonValue::Object: return QStringLiteral("Object");
    default: return {};
    }
}

OutlineDataSource::Node *OutlineDataSource::nodeFor(const QModelIndex &index) const
{
    // An invalid index stands for the root, whose own row is never shown; the top-level rows are
    // the root's children.
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : m_root.get();
}

QModelIndex OutlineDataSource::index(int row, int column, const QModelIndex &parent) const
{
    Node *node = nodeFor(parent);
    if (!node || column < 0 || column >= ColumnCount || row < 0 || row >= node->childCount())
        return {};
    // Children are made here, inside a const method. The nodes are reached through a pointer, so
    // the model's constness does not cover them.
    makeChildren(node);
    return createIndex(row, column, node->children[size_t(row)].get());
}

QModelIndex OutlineDataSource::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    Node *parentNode = static_cast<Node *>(child.internalPointer())->parent;
    // Top-level rows have the hidden root as parent, so they report an invalid parent index.
    if (!parentNode || parentNode == m_root.get())
        return {};
    return createIndex(parentNode->row, 0, parentNode);
}

int OutlineDataSource::rowCount(const QModelIndex &parent) const
{
    // Only column 0 carries children.
    if (parent.isValid() && parent.column() != 0)
        return 0;
    Node *node = nodeFor(parent);
    return node ? node->childCount() : 0;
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
    if (!index.isValid())
        return {};
    const Node *node = static_cast<Node *>(index.internalPointer());
    // Tooltips show the same text as the cell.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case KeyColumn: return keyText(node->path);
        case ValueColumn: return valueText(node->value);
        case TypeColumn: return typeText(node->value);
        default: return {};
        }
    }
    if (role == PathRole)
        return node->path;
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
    case KeyColumn: return tr("Key");
    case ValueColumn: return tr("Value");
    case TypeColumn: return tr("Type");
    default: return {};
    }
}

Qt::ItemFlags OutlineDataSource::flags(const QModelIndex &index) const
{
    // Rows can be selected but not edited.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace tarvex
