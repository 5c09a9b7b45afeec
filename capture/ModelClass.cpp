/*
 * Builds each record class's reading plan and supplies the automatic value transforms, along with
 * the numeric and text readings they rely on. The ModelClass constructor checks the key table and
 * resolves one transform per property: an explicit one from the table first, else the automatic
 * hook. It then lists a plan entry for each property that has a JSON key, splitting dotted keys
 * into paths. The Record and RecordArray transforms call back into QVModel::build for nested
 * values, and their reverse directions call JSONDictionary on the nested records. The date and
 * numeric helpers turn JSON scalars into seconds or numbers, saturating where a value leaves the
 * range.
 */
#include "capture/ModelClass.h"

#include "capture/QVModel.h"

#include <QMetaType>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvex {

ModelClass::ModelClass(Definition definition)
    : m_definition(std::move(definition))
{
    // Every table entry must name a property and map it to a JSON key or to the null marker.
    for (auto it = m_definition.jsonKeys.constBegin(); it != m_definition.jsonKeys.constEnd(); ++it) {
        const QVariant &v = it.value();
        const bool isKey = v.metaType() == QMetaType::fromType<QString>();
        const bool isMarker = v.metaType() == QMetaType::fromType<std::nullptr_t>();
        // A key that names no property, or a value that is neither a QString nor the nullptr
        // marker, marks the table invalid. Construction still completes, and callers learn of it
        // only through keyTableIsValid().
        if (!property(it.key()) || !(isKey || isMarker))
            m_keyTableValid = false;
    }

    m_transformers.reserve(m_definition.properties.size());
    for (qsizetype i = 0; i < m_definition.properties.size(); ++i) {
        const PropertySpec &p = m_definition.properties.at(i);
        std::optional<ValueTransformer> transformer;
        // An explicit entry in propertyTransformers wins over the automatic hook, and a property
        // with neither keeps std::nullopt, so m_transformers stays aligned index for index with
        // properties().
        if (auto it = m_definition.propertyTransformers.constFind(p.name);
            it != m_definition.propertyTransformers.constEnd())
            transformer = it.value();
        else if (m_definition.automaticTransformer)
            transformer = m_definition.automaticTransformer(p.name);
        m_transformers.append(transformer);

        const QString key = jsonKeyForProperty(p.name);
        // A property mapped to the null marker still has its transform slot but gets no plan
        // entry, so reading never looks for it in JSON.
        if (key.isNull())
            continue;
        Entry entry;
        entry.property = i;
        entry.key = key;
        // For example, the key "user.name" becomes the path ["user", "name"]; a key without dots
        // leaves keyPath empty.
        if (key.contains(QLatin1Char('.')))
            entry.keyPath = key.split(QLatin1Char('.'));
        entry.transformer = transformer;
        m_plan.append(std::move(entry));
    }
}

const PropertySpec *ModelClass::property(const QString &name) const
{
    for (const PropertySpec &p : m_definition.properties) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

QString ModelClass::jsonKeyForProperty(const QString &name) const
{
    auto it = m_definition.jsonKeys.constFind(name);
    // A property absent from the table uses its own name as its key; a QString value gives that
    // key, and any other value, the null marker, gives a null QString.
    if (it == m_definition.jsonKeys.constEnd())
        return name;
    if (it.value().metaType() == QMetaType::fromType<QString>())
        return it.value().toString();
    return {};
}

const std::optional<ValueTransformer> &ModelClass::transformerForProperty(qsizetype index) const
{
    return m_transformers.at(index);
}

std::optional<ValueTransformer> automaticValueTransformer(
    const PropertySpec &property, std::function<const ModelClass *()> collectionItemClass)
{
    switch (property.type) {
    case PropertyType::Record: {
        auto recordClass = property.recordClass;
        if (!recordClass)
            return std::nullopt;
        return ValueTransformer {
            [recordClass](const QJsonValue &value) {
                // The nested class is resolved each time the transform runs, and a build that
                // returns null gives NoValue rather than failing the outer build.
                if (auto nested = QVModel::build(*recordClass(), value))
                    return TransformResult::of(QVariant::fromValue(ModelPtr(std::move(nested))));
                return TransformResult::none();
            },
            [](const QVariant &value) -> QJsonValue {
                const auto nested = value.value<ModelPtr>();
                return nested ? QJsonValue(nested->JSONDictionary()) : QJsonValue(QJsonValue::Null);
            },
        };
    }
    case PropertyType::RecordArray: {
        if (!collectionItemClass)
            return std::nullopt;
        return ValueTransformer {
            [collectionItemClass](const QJsonValue &value) {
                const ModelClass *itemClass = collectionItemClass();
                // A missing item class fails the whole build, while a value that is not an array
                // is only NoValue.
                if (!itemClass)
                    return TransformResult::failure(QStringLiteral("the array property has no record item class"));
                if (!value.isArray())
                    return TransformResult::none();
                ModelList items;
                const QJsonArray array = value.toArray();
                items.reserve(array.size());
                for (const QJsonValue &element : array) {
                    // A JSON null element keeps its slot as a null entry, but an element whose
                    // build returns null is dropped. So with three elements where the last fails
                    // to build, the list has two entries.
                    if (element.isNull())
                        items.append(nullptr);
                    else if (auto item = QVModel::build(*itemClass, element))
                        items.append(std::move(item));
                }
                return TransformResult::of(QVariant::fromValue(items));
            },
            [](const QVariant &value) -> QJsonValue {
                if (!value.isValid())
                    return QJsonValue::Null;
                QJsonArray array;
                const auto items = value.value<ModelList>();
                for (const ModelPtr &item : items)
                    array.append(item ? QJsonValue(item->JSONDictionary()) : QJsonValue(QJsonValue::Null));
                return array;
            },
        };
    }
    case PropertyType::Url:
        return ValueTransformer {
            [](const QJsonValue &value) {
                if (!value.isString())
                    return TransformResult::none();
                // In StrictMode, malformed text gives an invalid URL, which becomes NoValue rather
                // than a partly parsed address.
                const QUrl url(value.toString(), QUrl::StrictMode);
                return url.isValid() ? TransformResult::of(url) : TransformResult::none();
            },
            [](const QVariant &value) -> QJsonValue {
                return value.isValid() ? QJsonValue(value.toUrl().toString(QUrl::FullyEncoded))
                                       : QJsonValue(QJsonValue::Null);
            },
        };
    case PropertyType::Boolean:
        return ValueTransformer {
            [](const QJsonValue &value) {
                // A number is true when nonzero. QJsonValue keeps true and false apart from the
                // numbers, while the senders' JSON writers treat them as the numbers 1 and 0, so
                // they count as numbers here too.
                if (value.isDouble())
                    return TransformResult::of(value.toDouble() != 0.0);
                if (value.isBool())
                    return TransformResult::of(value.toBool());
                return TransformResult::none();
            },
            [](const QVariant &value) -> QJsonValue { return value.toBool(); },
        };
    case PropertyType::String:
    case PropertyType::Dictionary:
    case PropertyType::Date:
    case PropertyType::SignedInteger:
    case PropertyType::Double:
        return std::nullopt;
    }
    return std::nullopt;
}

ValueTransformer secondsSince1970Transformer()
{
    return ValueTransformer {
        [](const QJsonValue &value) {
            // JSON null reads as 0 seconds, 1970 itself. A string reads by its leading decimal, so
            // "12abc" is 12 and "abc" is 0; only values with no numeric reading reach the failure.
            const std::optional<double> seconds = value.isNull() ? 0.0 : numericReadingOf(value);
            if (!seconds)
                return TransformResult::failure(
                    QStringLiteral("a JSON %1 has no numeric value for a date")
                        .arg(value.isArray() ? QStringLiteral("array") : QStringLiteral("object")));
            return TransformResult::of(dateSecondsInRange(*seconds));
        },
        [](const QVariant &value) -> QJsonValue {
            return value.isValid() ? QJsonValue(value.toDouble()) : QJsonValue();
        },
    };
}

QDateTime dateFromSecondsSince1970(double seconds)
{
    // Rounds to the nearest millisecond: 1.25 seconds becomes 1250 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

double dateSecondsInRange(double seconds)
{
    // An instant has no signed zero: -0 seconds is 1970 itself, whichever reader met it.
    return seconds == 0.0 ? 0.0 : std::clamp(seconds, -LatestDateSeconds, LatestDateSeconds);
}

QString textFromUtf8(QByteArrayView utf8)
{
    // Without a leading byte order mark, fromUtf8 gives the same text. With one, ConvertInitialBom
    // makes the decoder keep U+FEFF as a character instead of skipping it.
    if (!utf8.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(utf8);
    QStringDecoder decoder(
        QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

qint64 leadingIntegerOf(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // Saturates at the ends of the range, as the platform's reading of a long decimal does.
    quint64 magnitude = 0;
    // A negative limit of 2^63 lets "-9223372036854775808" reach the qint64 minimum, which the
    // positive side cannot hold.
    const quint64 limit
        = negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
    for (; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            break;
        const unsigned digit = unsigned(c - u'0');
        // This tests for overflow before multiplying: magnitude*10+digit exceeds limit exactly
        // when magnitude > (limit-digit)/10. For "9223372036854775808", the last digit meets
        // 922337203685477580 > 922337203685477579, so the result saturates at the maximum; a final
        // 7 would pass and give exactly the maximum.
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    // Digits stop at the first non-digit, so " 42px" reads 42, and text with no digits reads 0.
    if (negative)
        return magnitude == quint64(std::numeric_limits<qint64>::max()) + 1 ? std::numeric_limits<qint64>::min()
                                                                            : -qint64(magnitude);
    return qint64(magnitude);
}

double leadingDecimalOf(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    const qsizetype start = i;
    auto isDigit
        = [&](qsizetype at) { return at < n && text.at(at) >= QLatin1Char('0') && text.at(at) <= QLatin1Char('9'); };
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    qsizetype digits = 0;
    while (isDigit(i)) {
        ++i;
        ++digits;
    }
    if (i < n && text.at(i) == QLatin1Char('.')) {
        ++i;
        while (isDigit(i)) {
            ++i;
            ++digits;
        }
    }
    // A sign or point with no digit reads 0, as "-." does. "5." has one digit and reads 5, and
    // ".5" reads 0.5.
    if (digits == 0)
        return 0.0;
    // An exponent counts only when a digit follows it: "3e" and "3e+" stop before the 'e' and read
    // 3.
    if (i < n && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        qsizetype j = i + 1;
        if (j < n && (text.at(j) == QLatin1Char('+') || text.at(j) == QLatin1Char('-')))
            ++j;
        if (isDigit(j)) {
            while (isDigit(j))
                ++j;
            i = j;
        }
    }
    // The C locale, whatever the process's: the decimal point is always '.'.
    const QByteArray number = text.mid(start, i - start).toLatin1();
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (ok)
        return value;
    // Out of range: the platform answers an infinity of the right sign, or zero for underflow.
    const bool negative = number.startsWith('-');
    // For example, "1e-400" fails to convert and contains "e-", so it reads 0.0, while "-1e400"
    // reads negative infinity.
    const bool tiny = number.contains("e-") || number.contains("E-");
    if (tiny)
        return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

std::optional<double> numericReadingOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::Bool:
        // true and false read as 1 and 0 here, as the Boolean transform treats numbers and
        // booleans alike.
        return value.toBool() ? 1.0 : 0.0;
    case QJsonValue::String:
        return leadingDecimalOf(value.toString());
    case QJsonValue::Null:
    case QJsonValue::Array:
    case QJsonValue::Object:
    case QJsonValue::Undefined:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tarvex
