#pragma once

#include "platform/json/JsonHighlighter.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QJsonValue>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tarvex {

// The JSON tree of a detail pane: columns "key", "value" and "type". Paths name the nodes ("@self" for
// the root, "key.sub" below a member, "[i]" for elements); members are in locale-aware,
// case-insensitive key order. The tree reads the pretty-printed lines of the value (one line per node),
// and a node's children are listed when it is first opened, so that the rows of a value of any size or
// depth cost nothing until they are shown.
class OutlineDataSource : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column { KeyColumn, ValueColumn, TypeColumn, ColumnCount };
    static constexpr int PathRole = Qt::UserRole + 1;

    // An object or array of the tree, made when it is opened. A model index points at the node of its
    // parent; the row picks the child line.
    struct Node
    {
        Node *parent = nullptr;
        int row = 0;
        const JsonHighlighter::Container *container = nullptr;
        QString path;
        bool childrenMade = false;
        std::vector<quint32> childLines;
        std::unordered_map<int, std::unique_ptr<Node>> children;
    };
    struct Root
    {
        JsonHighlighter::PrintedPtr printed;
        std::unique_ptr<Node> node;
    };
    // The root and its top-level rows; makeTree is safe on any thread.
    using Tree = std::unique_ptr<Root>;
    static Tree makeTree(JsonHighlighter::PrintedPtr printed);

    explicit OutlineDataSource(QObject *parent = nullptr);
    ~OutlineDataSource() override;

    // None, or a value that is neither an object nor an array, gives no rows.
    void setJsonObject(const std::optional<QJsonValue> &value);
    void setTree(Tree tree);

    static QString columnIdentifier(int column); // "key", "value", "type"
    static QString keyText(const QString &path);

    void setSecondaryColour(const QColor &colour) { m_secondary = colour; }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    Node *containerNode(const QModelIndex &index) const;
    static void makeChildren(const JsonHighlighter::Printed &printed, Node *node);

    Tree m_tree;
    QColor m_secondary;
};

} // namespace tarvex
