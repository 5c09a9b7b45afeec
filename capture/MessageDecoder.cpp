// The public calls, and the reference reader they fall back on: QJsonDocument and the model layer.
#include "capture/MessageDecoder.h"

#include "capture/JSONReading.h"
#include "capture/MessageDecoderFast.h"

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
    if (fast)
        return message;
    return readWithQt(QByteArrayView(text, size));
}

DecodedMessage readWithQt(QByteArrayView text)
{
    QJsonParseError error;
    const QJsonDocument document = readJSONDocument(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject message = document.object();
    if (const auto found = message.constFind(RequestKey); found != message.constEnd())
        return requestFrom(*found);
    if (const auto found = message.constFind(ResponseKey); found != message.constEnd())
        return responseFrom(*found);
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
    if (!body.isObject())
        return {};
    const QJsonObject object = body.toObject();
    // Both are built even when the first fails: the second may leave its log line.
    DecodedMessage message;
    message.device = recordFrom<Device>(object, DeviceKey);
    message.request = recordFrom<Request>(object, RequestKey);
    if (!message.device || !message.request)
        return {};
    message.kind = DecodedMessage::RequestMessage;
    return message;
}

DecodedMessage responseFrom(const QJsonValue &body)
{
    if (!body.isObject())
        return {};
    const QJsonObject object = body.toObject();
    DecodedMessage message;
    message.device = recordFrom<Device>(object, DeviceKey);
    message.response = recordFrom<Response>(object, ResponseKey);
    if (!message.device || !message.response)
        return {};
    message.kind = DecodedMessage::ResponseMessage;
    return message;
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
