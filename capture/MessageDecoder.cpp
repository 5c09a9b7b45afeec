// The public calls, and the reference reader they fall back on: QJsonDocument and the model layer.
#include "capture/MessageDecoder.h"

#include "capture/JSONReading.h"
#include "capture/MessageDecoderFast.h"
#include "platform/json/JsonReader.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace tarvex::MessageDecoder {

namespace {

const QString RequestKey = QStringLiteral("request");
const QString ResponseKey = QStringLiteral("response");
const QString HeartbeatKey = QStringLiteral("heartbeat");
const QString ImageKey = QStringLiteral("image");
const QString DeviceKey = QStringLiteral("device");

template <typename Record> std::shared_ptr<Record> recordFrom(const QJsonObject &body, const QString &key)
{
    const auto found = body.constFind(key);
    if (found == body.constEnd() || !found->isObject())
        return nullptr;
    return Record::modelWithJSONDictionary(*found);
}

// A request or a response, with its headers as they were sent where the body's text is known:
// QJsonDocument holds every number as a double, which would show other digits than the sender's.
template <typename Record>
std::shared_ptr<Record> recordFrom(const QJsonObject &body, const QString &key, QByteArrayView bodyText)
{
    std::shared_ptr<Record> record = recordFrom<Record>(body, key);
    if (!record || bodyText.isNull())
        return record;
    const QByteArrayView headers = Json::memberValue(Json::memberValue(bodyText, key.toUtf8()), "headers");
    if (headers.startsWith('{'))
        record->setHeaders(PackedJSONObject::fromCompactText(Json::compacted(headers)));
    return record;
}

// RFC 8259 lets a reader ignore a byte-order mark before the text, as QJsonDocument does.
QByteArrayView withoutByteOrderMark(QByteArrayView text)
{
    return text.startsWith("\xEF\xBB\xBF") ? text.sliced(3) : text;
}

DecodedMessage requestFrom(const QJsonValue &body, QByteArrayView bodyText)
{
    if (!body.isObject())
        return {};
    const QJsonObject object = body.toObject();
    // Both are built even when the first fails: the second may leave its log line.
    DecodedMessage message;
    message.device = recordFrom<Device>(object, DeviceKey);
    message.request = recordFrom<Request>(object, RequestKey, bodyText);
    if (!message.device || !message.request)
        return {};
    message.kind = DecodedMessage::RequestMessage;
    return message;
}

DecodedMessage responseFrom(const QJsonValue &body, QByteArrayView bodyText)
{
    if (!body.isObject())
        return {};
    const QJsonObject object = body.toObject();
    DecodedMessage message;
    message.device = recordFrom<Device>(object, DeviceKey);
    message.response = recordFrom<Response>(object, ResponseKey, bodyText);
    if (!message.device || !message.response)
        return {};
    message.kind = DecodedMessage::ResponseMessage;
    return message;
}

} // namespace

qsizetype padding()
{
    return qsizetype(simdjson::SIMDJSON_PADDING);
}

DecodedMessage read(const char *text, qsizetype size)
{
    ThreadState &state = threadState();
    DecodedMessage message;
    const bool fast = readFast(state, text, size_t(size), message) == Fast::Ok;
    if (state.parser.capacity() > KeptCapacity)
        state.shrink();
    if (fast) {
        ++state.fastReads;
        return message;
    }
    return readWithQt(QByteArrayView(text, size));
}

quint64 fastReadCount()
{
    return threadState().fastReads;
}

DecodedMessage readWithQt(QByteArrayView text)
{
    // QJsonDocument takes text that is not JSON (raw control characters, unknown escapes, "1." and
    // ".5"); such a message is dropped, whichever reader met it first.
    const QByteArrayView json = withoutByteOrderMark(text);
    if (!Json::isStrict(json))
        return {};
    QJsonParseError error;
    const QJsonDocument document = readJSONDocument(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject message = document.object();
    if (const auto found = message.constFind(RequestKey); found != message.constEnd())
        return requestFrom(*found, Json::memberValue(json, "request"));
    if (const auto found = message.constFind(ResponseKey); found != message.constEnd())
        return responseFrom(*found, Json::memberValue(json, "response"));
    if (const auto found = message.constFind(HeartbeatKey); found != message.constEnd())
        return heartbeatFrom(*found);
    if (const auto found = message.constFind(ImageKey); found != message.constEnd()) {
        DecodedMessage image;
        image.kind = DecodedMessage::ImageMessage;
        image.image = *found;
        return image;
    }
    return {};
}

DecodedMessage requestFrom(const QJsonValue &body)
{
    return requestFrom(body, {});
}

DecodedMessage responseFrom(const QJsonValue &body)
{
    return responseFrom(body, {});
}

DecodedMessage heartbeatFrom(const QJsonValue &body)
{
    if (!body.isObject())
        return {};
    DecodedMessage message;
    message.device = recordFrom<Device>(body.toObject(), DeviceKey);
    if (!message.device)
        return {};
    message.kind = DecodedMessage::HeartbeatMessage;
    return message;
}

} // namespace tarvex::MessageDecoder
