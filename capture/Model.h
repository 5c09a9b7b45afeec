#pragma once

#include "capture/QVModel.h"

namespace tarvex {

// Class-level operations for a concrete record class T (CRTP). T provides
// `static QList<PropertySpec> declaredProperties()` and may hide the overridable operations of QVModel.
template <class T> class Model : public QVModel
{
public:
    static const ModelClass &staticModelClass()
    {
        static const ModelClass cls(ModelClass::Definition {
            T::className(),
            [] { return std::static_pointer_cast<QVModel>(std::make_shared<T>()); },
            T::declaredProperties(),
            T::propertyJSONKeys(),
            T::propertyValueTransformers(),
            [](const QString &name) { return T::valueTransformerForPropertyKey(name); },
        });
        return cls;
    }

    const ModelClass &modelClass() const override { return staticModelClass(); }

    static std::shared_ptr<T> modelWithJSONDictionary(const QJsonValue &dictionary, QString *error = nullptr)
    {
        return std::static_pointer_cast<T>(QVModel::build(staticModelClass(), dictionary, error));
    }

    // The receiver is not touched; the answer is a new record of its class.
    std::shared_ptr<T> initWithJSONDictionary(const QJsonValue &dictionary, QString *error = nullptr) const
    {
        return modelWithJSONDictionary(dictionary, error);
    }

    static QList<std::shared_ptr<T>> arrayOfModelFromJSONArray(const QJsonArray &array)
    {
        QList<std::shared_ptr<T>> records;
        records.reserve(array.size());
        for (const QJsonValue &element : array) {
            if (auto record = modelWithJSONDictionary(element))
                records.append(std::move(record));
        }
        return records;
    }

    static bool isBooleanTypeForPropertyKey(const QString &name)
    {
        const PropertySpec *p = staticModelClass().property(name);
        return p && p->type == PropertyType::Boolean;
    }

    // The object class of a property's declared type, or a null QString for a number, a boolean or a
    // name that is no property.
    static QString classForPropertyKey(const QString &name)
    {
        const PropertySpec *p = staticModelClass().property(name);
        if (!p)
            return {};
        switch (p->type) {
        case PropertyType::String:
            return QStringLiteral("QString");
        case PropertyType::Dictionary:
            return QStringLiteral("QJsonObject");
        case PropertyType::Date:
            return QStringLiteral("QDateTime");
        case PropertyType::Record:
            return p->recordClass ? p->recordClass()->name() : QString();
        case PropertyType::RecordArray:
            return QStringLiteral("QList");
        case PropertyType::Url:
            return QStringLiteral("QUrl");
        case PropertyType::SignedInteger:
        case PropertyType::Double:
        case PropertyType::Boolean:
            return {};
        }
        return {};
    }

    static std::optional<ValueTransformer> valueTransformerForPropertyKey(const QString &name)
    {
        // Looked up in the declared properties rather than staticModelClass(), which calls here while
        // it is being built.
        const QList<PropertySpec> properties = T::declaredProperties();
        for (const PropertySpec &p : properties) {
            if (p.name != name)
                continue;
            std::function<const ModelClass *()> itemClass;
            if (p.type == PropertyType::RecordArray) {
                const auto perProperty = T::propertyCollectionItemClasses();
                if (auto it = perProperty.constFind(name); it != perProperty.constEnd())
                    itemClass = it.value();
                else
                    itemClass = [name] { return T::collectionItemClassForKey(name); };
            }
            return automaticValueTransformer(p, itemClass);
        }
        return std::nullopt;
    }
};

} // namespace tarvex
