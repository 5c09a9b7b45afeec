#pragma once

#include "capture/PackedJSONObject.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace tarvex {

class QVModel;
class ModelClass;
using ModelPtr = std::shared_ptr<const QVModel>;
using ModelList = QList<ModelPtr>;

// The declared type of a record property. The model layer chooses transforms and conversions by it.
enum class PropertyType { String, Dictionary, Date, SignedInteger, Double, Boolean, Record, RecordArray, Url };

// How a property's value travels through the model layer (a QVariant, invalid when unset):
//   String: QString or QByteArray (UTF-8), whichever the record stores; Dictionary: QJsonObject or
//   PackedJSONObject, whichever the record stores;
//   Date: double, seconds since 1970-01-01 00:00:00 UTC; SignedInteger: qint64; Double: double;
//   Boolean: bool; Record: ModelPtr; RecordArray: ModelList (null entries allowed); Url: QUrl.
struct PropertySpec
{
    QString name;
    PropertyType type = PropertyType::String;
    // The nested record class of a Record property (its declared type).
    const ModelClass *(*recordClass)() = nullptr;
    std::function<QVariant(const QVModel &)> get;
    std::function<void(QVModel &, const QVariant &)> set;
};

struct TransformResult
{
    enum Kind { Value, NoValue, Failed };
    Kind kind = NoValue;
    QVariant value;
    QString error; // the exception's description when Failed

    static TransformResult of(QVariant v) { return {Value, std::move(v), {}}; }
    static TransformResult none() { return {}; }
    static TransformResult failure(QString e) { return {Failed, {}, std::move(e)}; }
};

// A value transform. The forward direction is handed a JSON null for "no value"; a NoValue result
// becomes JSON null; Failed fails the whole build. The reverse direction turns a stored value
// (invalid when unset) back into JSON.
struct ValueTransformer
{
    std::function<TransformResult(const QJsonValue &)> forward;
    std::function<QJsonValue(const QVariant &)> reverse;
};

// One record class as the model layer sees it: its property set, key table and the plan by which a
// JSON dictionary is read. Computed once per class and kept.
class ModelClass
{
public:
    struct Entry
    {
        qsizetype property = 0; // index into properties()
        QString key; // the JSON key
        QStringList keyPath; // the key split at dots when it has any
        std::optional<ValueTransformer> transformer;
    };

    struct Definition
    {
        QString name;
        std::function<std::shared_ptr<QVModel>()> create;
        QList<PropertySpec> properties; // the class's and its bases', in declaration order
        QVariantHash jsonKeys;
        QHash<QString, ValueTransformer> propertyTransformers;
        std::function<std::optional<ValueTransformer>(const QString &)> automaticTransformer;
    };

    explicit ModelClass(Definition definition);

    const QString &name() const { return m_definition.name; }
    std::shared_ptr<QVModel> create() const { return m_definition.create(); }
    const QList<PropertySpec> &properties() const { return m_definition.properties; }
    const PropertySpec *property(const QString &name) const;
    const QVariantHash &jsonKeys() const { return m_definition.jsonKeys; }
    bool keyTableIsValid() const { return m_keyTableValid; }
    const QList<Entry> &plan() const { return m_plan; }
    // The JSON key of a property, or a null QString when the table keeps it out of JSON.
    QString jsonKeyForProperty(const QString &name) const;
    const std::optional<ValueTransformer> &transformerForProperty(qsizetype index) const;

private:
    Definition m_definition;
    bool m_keyTableValid = true;
    QList<Entry> m_plan;
    QList<std::optional<ValueTransformer>> m_transformers; // per property, plan or not
};

// The automatic transforms, by declared type; the record class hook passes through here.
// The item class of an array property is resolved when the transform first runs, so that a record
// may hold records of its own class.
std::optional<ValueTransformer> automaticValueTransformer(
    const PropertySpec &property, std::function<const ModelClass *()> collectionItemClass);

// The date transform: a value's numeric reading taken as seconds since 1970-01-01 00:00:00 UTC,
// fractions kept; JSON null (no value) reads 0. Arrays and objects fail; an instant beyond the range
// of a date is the nearest end of it. Its reverse writes the seconds as a number.
ValueTransformer secondsSince1970Transformer();
QDateTime dateFromSecondsSince1970(double seconds);

// A date is a count of milliseconds since 1970 in 64 bits, some 292 million years either way; these
// are the seconds of the last instant of that range that a double holds.
constexpr double LatestDateSeconds = 9223372036854774.0;
// The seconds, or the nearest end of the range of a date.
double dateSecondsInRange(double seconds);

// The text of UTF-8 bytes as they stand: unlike QString::fromUtf8, a leading U+FEFF is kept, since
// it is part of what the device app sent.
QString textFromUtf8(QByteArrayView utf8);

// The numeric reading of a JSON value: numbers by value, true and false as 1 and 0, a string by the
// decimal number at its start after white space (0 when there is none). Null, arrays and objects have
// none.
std::optional<double> numericReadingOf(const QJsonValue &value);
qint64 leadingIntegerOf(const QString &text);
double leadingDecimalOf(const QString &text);

// Property bindings for record classes: a field's storage and its travelling form (above).
namespace binding {
inline QVariant toVariant(const QString &v)
{
    return v.isNull() ? QVariant() : QVariant(v);
}
inline void fromVariant(const QVariant &v, QString &out)
{
    out = v.isValid()
        ? (v.metaType() == QMetaType::fromType<QByteArray>() ? textFromUtf8(v.toByteArray()) : v.toString())
        : QString();
    if (v.isValid() && out.isNull())
        out = QStringLiteral(""); // set but empty stays distinguishable from unset
}
inline QVariant toVariant(const QByteArray &v)
{
    return v.isNull() ? QVariant() : QVariant(v);
}
inline void fromVariant(const QVariant &v, QByteArray &out)
{
    out = !v.isValid() ? QByteArray()
                       : (v.metaType() == QMetaType::fromType<QByteArray>() ? v.toByteArray() : v.toString().toUtf8());
    if (v.isValid() && out.isNull())
        out = QByteArray("");
    out.squeeze(); // the conversion reserves room for three bytes a character
}
inline QVariant toVariant(const PackedJSONObject &v)
{
    return QVariant::fromValue(v);
}
inline void fromVariant(const QVariant &v, PackedJSONObject &out)
{
    out = v.metaType() == QMetaType::fromType<PackedJSONObject>() ? v.value<PackedJSONObject>()
                                                                  : PackedJSONObject(v.value<QJsonObject>());
}
inline QVariant toVariant(const std::optional<PackedJSONObject> &v)
{
    return v ? QVariant::fromValue(*v) : QVariant();
}
inline void fromVariant(const QVariant &v, std::optional<PackedJSONObject> &out)
{
    if (!v.isValid())
        out.reset();
    else
        fromVariant(v, out.emplace());
}
inline QVariant toVariant(const QJsonObject &v)
{
    return QVariant::fromValue(v);
}
inline void fromVariant(const QVariant &v, QJsonObject &out)
{
    out = v.value<QJsonObject>();
}
inline QVariant toVariant(const std::optional<QJsonObject> &v)
{
    return v ? QVariant::fromValue(*v) : QVariant();
}
inline void fromVariant(const QVariant &v, std::optional<QJsonObject> &out)
{
    out = v.isValid() ? std::optional<QJsonObject>(v.value<QJsonObject>()) : std::nullopt;
}
inline QVariant toVariant(const std::optional<double> &v)
{
    return v ? QVariant(*v) : QVariant();
}
inline void fromVariant(const QVariant &v, std::optional<double> &out)
{
    out = v.isValid() ? std::optional<double>(v.toDouble()) : std::nullopt;
}
inline QVariant toVariant(qint64 v)
{
    return QVariant(v);
}
inline void fromVariant(const QVariant &v, qint64 &out)
{
    out = v.toLongLong();
}
inline QVariant toVariant(double v)
{
    return QVariant(v);
}
inline void fromVariant(const QVariant &v, double &out)
{
    out = v.toDouble();
}
inline QVariant toVariant(bool v)
{
    return QVariant(v);
}
inline void fromVariant(const QVariant &v, bool &out)
{
    out = v.toBool();
}
inline QVariant toVariant(const ModelPtr &v)
{
    return v ? QVariant::fromValue(v) : QVariant();
}
inline void fromVariant(const QVariant &v, ModelPtr &out)
{
    out = v.value<ModelPtr>();
}
inline QVariant toVariant(const std::optional<ModelList> &v)
{
    return v ? QVariant::fromValue(*v) : QVariant();
}
inline void fromVariant(const QVariant &v, std::optional<ModelList> &out)
{
    out = v.isValid() ? std::optional<ModelList>(v.value<ModelList>()) : std::nullopt;
}
inline QVariant toVariant(const std::optional<QUrl> &v)
{
    return v ? QVariant(*v) : QVariant();
}
inline void fromVariant(const QVariant &v, std::optional<QUrl> &out)
{
    out = v.isValid() ? std::optional<QUrl>(v.toUrl()) : std::nullopt;
}
} // namespace binding

// A property stored in a field of record class C.
template <class C, class Field>
PropertySpec bindProperty(
    const QString &name, PropertyType type, Field C::*member, const ModelClass *(*recordClass)() = nullptr)
{
    PropertySpec spec;
    spec.name = name;
    spec.type = type;
    spec.recordClass = recordClass;
    spec.get = [member](const QVModel &record) { return binding::toVariant(static_cast<const C &>(record).*member); };
    spec.set = [member](QVModel &record, const QVariant &value) {
        binding::fromVariant(value, static_cast<C &>(record).*member);
    };
    return spec;
}

} // namespace tarvex
