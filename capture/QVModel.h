#pragma once

#include "capture/ModelClass.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace tarvex {

// The base of the records: maps JSON dictionaries onto properties through a per-class table.
//
// Class-level operations (propertyJSONKeys, valueTransformerForPropertyKey, ...) are static
// functions; a record class hides the base's version to override one, and Model<T> reaches the
// record's own through T.
class QVModel
{
public:
    virtual ~QVModel() = default;

    virtual const ModelClass &modelClass() const = 0;

    // Overridable class-level operations; the base's answers.
    static QVariantHash propertyJSONKeys() { return {}; }
    static const ModelClass *collectionItemClassForKey(const QString &) { return nullptr; }
    // Per-property class operations, by property name: value transforms (such as the date
    // transform for "date") and the item classes of array properties ("<name>CollectionItemClass").
    static QHash<QString, ValueTransformer> propertyValueTransformers() { return {}; }
    static QHash<QString, const ModelClass *(*)()> propertyCollectionItemClasses() { return {}; }

    // The marker that, as a propertyJSONKeys value, keeps a property out of JSON.
    static QVariant nullKeyMarker() { return QVariant::fromValue(nullptr); }

    QJsonObject JSONDictionary() const;
    bool updateWithJSONDictionary(const QJsonValue &dictionary, QString *error = nullptr);

    virtual bool isEqual(const QVModel &other) const;
    virtual size_t hash() const;
    bool operator==(const QVModel &other) const { return isEqual(other); }

    // Builds a record of the class from a JSON dictionary, or nothing (all or nothing).
    static std::shared_ptr<QVModel> build(
        const ModelClass &cls, const QJsonValue &dictionary, QString *error = nullptr);

protected:
    // Equal by the model layer's rule: same class, every property equal or unset on both.
    bool propertiesEqual(const QVModel &other) const;
};

// The record's class name, a blank and its JSON dictionary in compact form.
QString describeRecord(const QString &className, const QVModel &record);

} // namespace tarvex
