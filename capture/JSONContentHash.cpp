/*
 * Hashes a QJsonValue tree with the shared primitives of JSONContentHash.h, matching the value the
 * simdjson fast path computes for the same text.
 */
#include "capture/JSONContentHash.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tarvex {

size_t JSONContentHash::of(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return null();
    case QJsonValue::Bool:
        return boolean(value.toBool());
    case QJsonValue::Double:
        return number(value.toDouble());
    case QJsonValue::String:
        return string(value.toString().toUtf8());
    case QJsonValue::Array: {
        size_t h = arrayStart();
        for (const QJsonValue &element : value.toArray())
            h = arrayStep(h, of(element));
        return h;
    }
    case QJsonValue::Object: {
        size_t h = objectStart();
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            h = objectStep(h, string(it.key().toUtf8()), of(it.value()));
        return h;
    }
    }
    return null();
}

} // namespace tarvex
