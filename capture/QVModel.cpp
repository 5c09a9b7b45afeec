/*
 * Turns JSON dictionaries into records and records back into JSON, and compares and hashes records
 * property by property. build reads and transforms every entry of the class's plan before creating
 * anything, then converts each value through the numeric or the object converter and sets it, so
 * any failure returns no record. Strings may be held as QByteArray and dictionaries as
 * PackedJSONObject, and the hash, equality and JSON-output helpers accept either form beside
 * QString and QJsonObject. updateWithJSONDictionary reuses build, then copies over only the
 * properties named in the class's JSON key table.
 */
#include "capture/QVModel.h"

#include "platform/Log.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QVarLengthArray>

#include <cmath>
#include <limits>
#include <typeinfo>

namespace tarvex {

namespace {

// Names the kind of a JSON value for error and log messages; Undefined is what a missing key or a
// broken key path reads as.
QString kindName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("boolean");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Undefined:
        return QStringLiteral("undefined");
    }
    return {};
}

// The input as it goes into the log: its keys with the kind of each value, never the values, which
// carry the captured traffic (authorisation headers, cookies, bodies).
QString describeForLog(const QJsonObject &input)
{
    QJsonObject outline;
    for (auto it = input.constBegin(); it != input.constEnd(); ++it)
        outline.insert(it.key(), QStringLiteral("<%1>").arg(kindName(it.value())));
    return QString::fromUtf8(QJsonDocument(outline).toJson(QJsonDocument::Compact));
}

// With no key path the entry's key is read directly; otherwise each component is followed, and the
// walk returns Undefined as soon as a step is not an object. For example, path ["a","b"] on
// {"a":1} gives Undefined, which build treats as an absent key.
QJsonValue lookUp(const QJsonObject &input, const ModelClass::Entry &entry)
{
    if (entry.keyPath.isEmpty())
        return input.value(entry.key);
    QJsonValue current = input;
    for (const QString &component : entry.keyPath) {
        if (!current.isObject())
            return QJsonValue::Undefined;
        current = current.toObject().value(component);
    }
    return current;
}

// Boolean counts as numeric, so a bool reads a number or a string the same way and is true for any
// nonzero reading.
bool isNumeric(PropertyType type)
{
    return type == PropertyType::SignedInteger || type == PropertyType::Double || type == PropertyType::Boolean;
}

// A value that reached a property: straight from JSON, or the result of its transform.
struct Pending
{
    // Index into the class's properties() list.
    qsizetype property;
    // Says which of raw or value holds the input: raw when untransformed, value when a transform
    // produced it.
    bool transformed;
    QJsonValue raw;
    QVariant value;
};

// 2^63 is exact as a double, while the qint64 maximum 2^63-1 is not, so the range checks below
// compare exactly.
constexpr double kInt64Bound = 9223372036854775808.0; // 2^63

// Converts a value for a numeric property. Fails on JSON null, arrays and objects.
std::optional<QVariant> numericValue(PropertyType type, const Pending &pending, QString *reason)
{
    std::optional<double> reading;
    qint64 exactInteger = 0;
    bool haveExact = false;
    // A transformed string gives a decimal reading and, for an integer property, its exact leading
    // integer, so long digit strings are not rounded through a double.
    if (pending.transformed) {
        const QVariant &v = pending.value;
        if (v.metaType() == QMetaType::fromType<QString>()) {
            reading = leadingDecimalOf(v.toString());
            if (type == PropertyType::SignedInteger) {
                exactInteger = leadingIntegerOf(v.toString());
                haveExact = true;
            }
        } else {
            bool ok = false;
            const double d = v.toDouble(&ok);
            if (ok)
                reading = d;
        }
    } else {
        const QJsonValue &raw = pending.raw;
        reading = numericReadingOf(raw);
        if (type == PropertyType::SignedInteger && raw.isString()) {
            exactInteger = leadingIntegerOf(raw.toString());
            haveExact = true;
        }
        // This reason names the JSON kind; the generic one below is written only when no reason
        // has been set yet.
        if (!reading && reason)
            *reason = QStringLiteral("a JSON %1 cannot be converted to a number").arg(kindName(raw));
    }
    if (!reading) {
        if (reason && reason->isEmpty())
            *reason = QStringLiteral("the value cannot be converted to a number");
        return std::nullopt;
    }
    switch (type) {
    case PropertyType::Double:
        // A length of time has no signed zero; QJsonDocument reads -0.0 as 0, and so does a string.
        return QVariant(*reading == 0.0 ? 0.0 : *reading);
    case PropertyType::Boolean:
        return QVariant(*reading != 0.0);
    case PropertyType::SignedInteger: {
        // The exact integer read from a string wins over the double reading.
        if (haveExact)
            return QVariant(exactInteger);
        // Truncation goes toward zero, so 2.7 gives 2 and -2.7 gives -2; 1e19 is at least 2^63 and
        // becomes the qint64 maximum.
        const double truncated = std::trunc(*reading);
        // Beyond 64 bits, the nearest end of the range.
        qint64 value = truncated >= kInt64Bound ? std::numeric_limits<qint64>::max()
            : truncated < -kInt64Bound          ? std::numeric_limits<qint64>::min()
                                                : qint64(truncated);
        // Integers beyond a double's precision keep their exact digits.
        if (!pending.transformed && pending.raw.isDouble())
            value = pending.raw.toInteger(value);
        return QVariant(value);
    }
    // Reached only by non-numeric types, which build never sends here because it checks isNumeric
    // first.
    default:
        return std::nullopt;
    }
}

// Converts a value for an object property. A record never holds a value of the wrong kind, so a JSON
// value of another kind than the property's (a number for a string, a string for a dictionary, ...)
// fails the build like the other failures, and the message is dropped whole.
std::optional<QVariant> objectValue(PropertyType type, const Pending &pending, QString *reason)
{
    // An untransformed JSON null sets the property to an invalid QVariant, which hashValue,
    // valuesEqual and plainJSONValue all treat as unset.
    if (!pending.transformed) {
        const QJsonValue &raw = pending.raw;
        if (raw.isNull())
            return QVariant();
        if (type == PropertyType::String && raw.isString())
            return QVariant(raw.toString());
        if (type == PropertyType::Dictionary && raw.isObject())
            return QVariant::fromValue(raw.toObject());
        if (reason)
            *reason = QStringLiteral("a JSON %1 is not a value of the property's type").arg(kindName(raw));
        return std::nullopt;
    }
    const QVariant &v = pending.value;
    // A date transform must produce a double. Numeric types map to an invalid metatype, which no
    // valid value matches.
    const QMetaType expected = [&] {
        switch (type) {
        case PropertyType::String:
            return QMetaType::fromType<QString>();
        case PropertyType::Dictionary:
            return QMetaType::fromType<QJsonObject>();
        case PropertyType::Date:
            return QMetaType::fromType<double>();
        case PropertyType::Record:
            return QMetaType::fromType<ModelPtr>();
        case PropertyType::RecordArray:
            return QMetaType::fromType<ModelList>();
        case PropertyType::Url:
            return QMetaType::fromType<QUrl>();
        default:
            return QMetaType();
        }
    }();
    // The metatype must match exactly; nothing is converted.
    if (v.metaType() == expected)
        return v;
    // The alternate compact forms, QByteArray text and PackedJSONObject, are accepted as they are;
    // the helpers below read both forms.
    if (type == PropertyType::String && v.metaType() == QMetaType::fromType<QByteArray>())
        return v;
    if (type == PropertyType::Dictionary && v.metaType() == QMetaType::fromType<PackedJSONObject>())
        return v;
    if (reason)
        *reason = QStringLiteral("the transformed value is not of the property's type");
    return std::nullopt;
}

// A PackedJSONObject is parsed back to an object; any other value goes through
// value<QJsonObject>().
QJsonObject dictionaryOf(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<PackedJSONObject>() ? value.value<PackedJSONObject>().toObject()
                                                                       : value.value<QJsonObject>();
}

// An unset value hashes to 0.
size_t hashValue(PropertyType type, const QVariant &value)
{
    if (!value.isValid())
        return 0;
    switch (type) {
    case PropertyType::String:
        return value.metaType() == QMetaType::fromType<QByteArray>() ? qHash(value.toByteArray())
                                                                     : qHash(value.toString());
    case PropertyType::Dictionary:
        // One content hash for both forms, as equality takes a packed and a plain object of the same
        // content for equal.
        return value.metaType() == QMetaType::fromType<PackedJSONObject>()
            ? value.value<PackedJSONObject>().hash()
            : JSONContentHash::of(value.value<QJsonObject>());
    case PropertyType::Date:
    case PropertyType::Double:
        return qHash(value.toDouble());
    case PropertyType::SignedInteger:
        return qHash(value.toLongLong());
    case PropertyType::Boolean:
        return qHash(value.toBool());
    case PropertyType::Record: {
        const auto nested = value.value<ModelPtr>();
        return nested ? nested->hash() : 0;
    }
    case PropertyType::RecordArray: {
        // The array hash depends on order: item hashes 2 then 3 give (0*31+2)*31+3 = 65, while 3
        // then 2 give 95.
        size_t h = 0;
        for (const ModelPtr &item : value.value<ModelList>())
            h = h * 31 + (item ? item->hash() : 0);
        return h;
    }
    case PropertyType::Url:
        return qHash(value.toUrl());
    }
    return 0;
}

bool valuesEqual(PropertyType type, const QVariant &a, const QVariant &b)
{
    // Two unset values are equal; an unset and a set value are not.
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    switch (type) {
    case PropertyType::String:
        // Two byte arrays are compared byte for byte; any other pair is compared as QString.
        if (a.metaType() == QMetaType::fromType<QByteArray>() && b.metaType() == QMetaType::fromType<QByteArray>())
            return a.toByteArray() == b.toByteArray();
        return a.toString() == b.toString();
    case PropertyType::Dictionary:
        // Two packed objects use PackedJSONObject equality; a mixed pair is unpacked and compared
        // as QJsonObject.
        if (a.metaType() == QMetaType::fromType<PackedJSONObject>() && b.metaType() == a.metaType())
            return a.value<PackedJSONObject>() == b.value<PackedJSONObject>();
        return dictionaryOf(a) == dictionaryOf(b);
    case PropertyType::Date:
    case PropertyType::Double:
        return a.toDouble() == b.toDouble();
    case PropertyType::SignedInteger:
        return a.toLongLong() == b.toLongLong();
    case PropertyType::Boolean:
        return a.toBool() == b.toBool();
    case PropertyType::Record: {
        const auto x = a.value<ModelPtr>();
        const auto y = b.value<ModelPtr>();
        // Equal when both are the same pointer (both null included), or both are non-null and
        // isEqual holds.
        return x == y || (x && y && x->isEqual(*y));
    }
    case PropertyType::RecordArray: {
        const auto xs = a.value<ModelList>();
        const auto ys = b.value<ModelList>();
        if (xs.size() != ys.size())
            return false;
        for (qsizetype i = 0; i < xs.size(); ++i) {
            const ModelPtr &x = xs.at(i);
            const ModelPtr &y = ys.at(i);
            if (!(x == y || (x && y && x->isEqual(*y))))
                return false;
        }
        return true;
    }
    case PropertyType::Url:
        return a.toUrl() == b.toUrl();
    }
    return false;
}

// Used for properties without a reverse transform. An unset value becomes JSON null, and so do
// Record and RecordArray, which have no plain form.
QJsonValue plainJSONValue(PropertyType type, const QVariant &value)
{
    if (!value.isValid())
        return QJsonValue::Null;
    switch (type) {
    case PropertyType::String:
        // Byte-array strings are converted through textFromUtf8.
        return value.metaType() == QMetaType::fromType<QByteArray>() ? textFromUtf8(value.toByteArray())
                                                                     : value.toString();
    case PropertyType::Dictionary:
        return dictionaryOf(value);
    case PropertyType::Date:
    case PropertyType::Double:
        return value.toDouble();
    case PropertyType::SignedInteger:
        return value.toLongLong();
    case PropertyType::Boolean:
        return value.toBool();
    case PropertyType::Url:
        // The URL is written in fully encoded form.
        return value.toUrl().toString(QUrl::FullyEncoded);
    case PropertyType::Record:
    case PropertyType::RecordArray:
        break;
    }
    return QJsonValue::Null;
}

// The error pointer may be null, in which case the description is dropped.
void fail(QString *error, const QString &description)
{
    if (error)
        *error = description;
}

} // namespace

// All or nothing: on any failure it returns nullptr and, when error is given, a description of the
// failure.
std::shared_ptr<QVModel> QVModel::build(const ModelClass &cls, const QJsonValue &dictionary, QString *error)
{
    if (!dictionary.isObject()) {
        fail(error, QStringLiteral("the input is a JSON %1, not a dictionary").arg(kindName(dictionary)));
        return nullptr;
    }
    // Checked before any input is read, so a class with a broken key table never builds a record.
    if (!cls.keyTableIsValid()) {
        fail(error, QStringLiteral("the JSON key table of %1 is inconsistent").arg(cls.name()));
        return nullptr;
    }
    const QJsonObject input = dictionary.toObject();
    const QList<PropertySpec> &properties = cls.properties();

    // Read and transform every property first: a transform that throws fails the build before
    // anything is set.
    QVarLengthArray<Pending, 16> pending;
    for (const ModelClass::Entry &entry : cls.plan()) {
        QJsonValue value = lookUp(input, entry);
        // An absent key is skipped, so that property keeps whatever the new record starts with.
        if (value.isUndefined())
            continue;
        if (!entry.transformer) {
            pending.append({entry.property, false, std::move(value), {}});
            continue;
        }
        const TransformResult result = entry.transformer->forward(value);
        switch (result.kind) {
        case TransformResult::Value:
            pending.append({entry.property, true, {}, result.value});
            break;
        // NoValue is stored as an untransformed JSON null. An object property then becomes unset;
        // a numeric one takes the same path as a JSON null.
        case TransformResult::NoValue:
            pending.append({entry.property, false, QJsonValue::Null, {}});
            break;
        case TransformResult::Failed:
            // Only the input's keys and kinds are logged, through describeForLog, never its
            // values.
            Log::system(QStringLiteral("*** Caught exception %1 parsing JSON key path \"%2\" from: %3")
                            .arg(result.error, entry.key, describeForLog(input)));
            fail(error, result.error);
            return nullptr;
        }
    }

    // The record is created only after every transform has succeeded; if a conversion fails below,
    // the partly set record is dropped with the returned nullptr.
    std::shared_ptr<QVModel> record = cls.create();
    for (const Pending &p : pending) {
        const PropertySpec &property = properties.at(p.property);
        QString reason;
        // A numeric failure is logged and reported; an object failure is only reported, prefixed
        // with the property name.
        if (isNumeric(property.type)) {
            const auto value = numericValue(property.type, p, &reason);
            if (!value) {
                Log::system(QStringLiteral("*** Caught exception setting key \"%1\" : %2").arg(property.name, reason));
                fail(error, reason);
                return nullptr;
            }
            property.set(*record, *value);
        } else {
            const auto value = objectValue(property.type, p, &reason);
            if (!value) {
                fail(error, QStringLiteral("%1: %2").arg(property.name, reason));
                return nullptr;
            }
            property.set(*record, *value);
        }
    }
    return record;
}

// Each property with a JSON key gets one entry; an unset value with a reverse transform becomes
// null without calling the transform.
QJsonObject QVModel::JSONDictionary() const
{
    const ModelClass &cls = modelClass();
    QJsonObject out;
    const QList<PropertySpec> &properties = cls.properties();
    for (qsizetype i = 0; i < properties.size(); ++i) {
        const PropertySpec &property = properties.at(i);
        const QString key = cls.jsonKeyForProperty(property.name);
        // A null key keeps the property out of JSON.
        if (key.isNull())
            continue;
        const QVariant value = property.get(*this);
        const auto &transformer = cls.transformerForProperty(i);
        QJsonValue json;
        if (transformer && transformer->reverse)
            json = value.isValid() ? transformer->reverse(value) : QJsonValue(QJsonValue::Null);
        else
            json = plainJSONValue(property.type, value);
        out.insert(key, json);
    }
    return out;
}

// Used where a record is to be shown as text, for example "Request {...}".
QString describeRecord(const QString &className, const QVModel &record)
{
    return className + QLatin1Char(' ')
        + QString::fromUtf8(QJsonDocument(record.JSONDictionary()).toJson(QJsonDocument::Compact));
}

// A failed build leaves this record untouched. Otherwise every property in the key table is
// overwritten, including those whose keys were absent from the input, which take the new record's
// value.
bool QVModel::updateWithJSONDictionary(const QJsonValue &dictionary, QString *error)
{
    const ModelClass &cls = modelClass();
    const std::shared_ptr<QVModel> fresh = build(cls, dictionary, error);
    if (!fresh)
        return false;
    const QVariantHash &table = cls.jsonKeys();
    for (const PropertySpec &property : cls.properties()) {
        if (table.contains(property.name))
            property.set(*this, property.get(*fresh));
    }
    return true;
}

bool QVModel::propertiesEqual(const QVModel &other) const
{
    // A record is always equal to itself, without comparing its properties.
    if (this == &other)
        return true;
    // Both records must share the same ModelClass object and the same dynamic type.
    if (&modelClass() != &other.modelClass() || typeid(*this) != typeid(other))
        return false;
    for (const PropertySpec &property : modelClass().properties()) {
        if (!valuesEqual(property.type, property.get(*this), property.get(other)))
            return false;
    }
    return true;
}

// Virtual so a record class can replace the comparison; the base uses the property rule.
bool QVModel::isEqual(const QVModel &other) const
{
    return propertiesEqual(other);
}

// The property hashes are combined with XOR, so the order of properties does not change the
// result.
size_t QVModel::hash() const
{
    size_t h = 0;
    for (const PropertySpec &property : modelClass().properties())
        h ^= hashValue(property.type, property.get(*this));
    return h;
}

} // namespace tarvex
