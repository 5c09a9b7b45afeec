#pragma once

#include <QAbstractItemModel>
#include <QColor>
#include <QJsonValue>

#include <memory>
#include <optional>
#include <vector>

namespace tarvex {

// The JSON tree of a detail pane: columns "key", "value" and "type". Paths name the nodes ("@self" for
// the root, "key.sub" below a member, "[i]" for elements); members are in locale-aware,
// case-insensitive key order. Children are made when a node is first opened, so that the rows of a
// value of any size or depth cost nothing until they are shown.
class OutlineDataSource : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column { KeyColumn, ValueColumn, TypeColumn, ColumnCount };
    static constexpr int PathRole = Qt::UserRole + 1;

    struct Node
    {
        Node *parent = nullptr;
        int row = 0;
        QString path;
        QJsonValue value;
        bool childrenMade = false;
        std::vector<std::unique_ptr<Node>> children;
        int childCount() const;
    };
    // The root and its top-level rows; makeTree is safe on any thread.
    using Tree = std::unique_ptr<Node>;
    static Tree makeTree(const QJsonValue &value);

    explicit OutlineDataSource(QObject *parent = nullptr);
    ~OutlineDataSource() override;

    // None, or a value that is neither an object nor an array, gives no rows.
    void setJsonObject(const std::optional<QJsonValue> &value);
    void setTree(Tree tree);
    std::optional<QJsonValue> jsonObject() const;

    static QString columnIdentifier(int column); // "key", "value", "type"
    static QString keyText(const QString &path);
    static QString valueText(const QJsonValue &value);
    static QString typeText(const QJsonValue &value);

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
    Node *nodeFor(const QModelIndex &index) const;
    static void makeChildren(Node *node);

    Tree m_root;
    QColor m_secondary;
};

} // namespace tarvex
