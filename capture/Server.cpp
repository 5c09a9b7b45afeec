#include "capture/Server.h"

#include "capture/Constants.h"
#include "capture/Data.h"
#include "capture/Records.h"
#include "platform/Decompression.h"
#include "platform/Log.h"
#include "platform/MainQueueFunnel.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <malloc.h>
#include <optional>

namespace tarvex {

namespace {

const QString RequestKey = QStringLiteral("request");
const QString ResponseKey = QStringLiteral("response");
const QString HeartbeatKey = QStringLiteral("heartbeat");
const QString ImageKey = QStringLiteral("image");
const QString DeviceKey = QStringLiteral("device");
const QString DataKey = QStringLiteral("data");
const QString BundleIdentifierKey = QStringLiteral("bundle_identifier");

Server *g_server = nullptr;

// Decompressed and parsed: the message's top-level object, or nothing to drop it.
std::optional<QJsonObject> decodeMessage(const QByteArray &data)
{
    const std::optional<QByteArray> json = Decompression::decompressedData(data);
    if (!json || json->isEmpty())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

template<typename Record>
std::shared_ptr<Record> recordFrom(const QJsonObject &body, const QString &key)
{
    const auto found = body.constFind(key);
    if (found == body.constEnd() || !found->isObject())
        return nullptr;
    return Record::modelWithJSONDictionary(found->toObject());
}

DevicePtr deviceFrom(const QJsonValue &body)
{
    if (!body.isObject())
        return nullptr;
    return recordFrom<Device>(body.toObject(), DeviceKey);
}

void storeResponse(const ResponsePtr &response, const DevicePtr &device)
{
    Data &data = Data::sharedInstance();
    if (response->statusCode() == RemoteNotificationStatusCode) {
        auto note = std::make_shared<Request>();
        note->setUuid(response->uuid());
        note->setDate(response->date());
        note->setMethod(RemoteNotificationMethod);
        note->setPath(QStringLiteral(""));
        note->setBody(QByteArray(""));
        data.addRequest(note, device);
    }
    data.addResponse(response, device);
}

void handleImage(const QJsonValue &body)
{
    if (!body.isObject())
        return;
    const QJsonObject image = body.toObject();
    const QJsonValue device = image.value(DeviceKey);
    const QJsonValue encoded = image.value(DataKey);
    if (!device.isObject() || !encoded.isString())
        return;
    const QJsonValue bundleIdentifier = device.toObject().value(BundleIdentifierKey);
    if (!bundleIdentifier.isString())
        return;
    // Strict base64: padded, nothing outside the alphabet (a line break fails).
    const QString text = encoded.toString();
    if (text.size() % 4 != 0)
        return;
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return;
    Data::sharedInstance().saveIconData(*decoded, bundleIdentifier.toString());
    Log::standardOutput(QString::fromUtf8(QJsonDocument(image).toJson(QJsonDocument::Compact)));
}

QString identifierText(const QString &client)
{
    return client.isNull() ? QStringLiteral("nil") : client;
}

} // namespace

Server &Server::sharedInstance()
{
    static Server *const server = [] {
        auto *created = new Server;
        g_server = created;
        // Stop the channel threads while Qt is still whole; the object itself stays for late callers.
        qAddPostRoutine([] {
            if (g_server)
                g_server->shutDown();
        });
        return created;
    }();
    return *server;
}

namespace {

// Every message allocates and frees buffers of its own size while the store only grows, so the
// freed memory sits at the top of the heap; glibc's default then hands it back to the kernel and
// faults it in again for the next message, which costs more than the message's own work.
void keepHeapHeadroom()
{
    mallopt(M_TOP_PAD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
}

} // namespace

Server::Server()
    : m_serverSim(std::make_unique<ChannelServer>(ChannelServer::Simulator))
    , m_serverUsb(std::make_unique<ChannelServer>(ChannelServer::Usb))
{
    keepHeapHeadroom();
    m_serverSim->setDelegate(this);
    m_serverUsb->setDelegate(this);
}

Server::~Server() = default;

void Server::shutDown()
{
    m_serverSim->close();
    m_serverUsb->close();
}

bool Server::addRequest(const QJsonValue &body)
{
    if (!body.isObject())
        return false;
    const QJsonObject object = body.toObject();
    DevicePtr device = recordFrom<Device>(object, DeviceKey);
    RequestPtr request = recordFrom<Request>(object, RequestKey);
    if (!device || !request)
        return false;
    const QString bundleIdentifier = device->bundleIdentifier().isNull() ? QStringLiteral("")
                                                                         : device->bundleIdentifier();
    const bool askForIcon = Data::sharedInstance().iconURLForBundleIdentifier(bundleIdentifier).isEmpty();
    MainQueueFunnel::shared().async([request = std::move(request), device = std::move(device)] {
        Data::sharedInstance().addRequest(request, device);
    });
    return askForIcon;
}

void Server::addResponse(const QJsonValue &body)
{
    if (!body.isObject())
        return;
    const QJsonObject object = body.toObject();
    DevicePtr device = recordFrom<Device>(object, DeviceKey);
    ResponsePtr response = recordFrom<Response>(object, ResponseKey);
    if (!device || !response)
        return;
    MainQueueFunnel::shared().async([response = std::move(response), device = std::move(device)] {
        storeResponse(response, device);
    });
}

void Server::addHeartbeat(const QJsonValue &body)
{
    DevicePtr device = deviceFrom(body);
    if (!device)
        return;
    MainQueueFunnel::shared().async([device = std::move(device)] {
        Data::sharedInstance().recordLastUpdatedForDevice(device);
    });
}

void Server::channelServerDidConnectToClient(ChannelServer *, const QString &client)
{
    Log::standardOutput(QStringLiteral("client ") + identifierText(client));
}

void Server::channelServerDidDisconnectFromClient(ChannelServer *, const QString &client)
{
    Log::standardOutput(QStringLiteral("disconnect ") + identifierText(client));
}

void Server::channelServerDidReceiveData(ChannelServer *server, const QByteArray &data)
{
    const std::optional<QJsonObject> message = decodeMessage(data);
    if (!message)
        return;
    if (const auto found = message->constFind(RequestKey); found != message->constEnd()) {
        if (addRequest(*found) && server)
            server->sendBytes(QByteArrayLiteral("Hello"));
    } else if (const auto found = message->constFind(ResponseKey); found != message->constEnd()) {
        addResponse(*found);
    } else if (const auto found = message->constFind(HeartbeatKey); found != message->constEnd()) {
        addHeartbeat(*found);
    } else if (const auto found = message->constFind(ImageKey); found != message->constEnd()) {
        handleImage(*found);
    }
}

void Server::clientDidReceiveData(CBClient *, const QByteArray &data)
{
    const std::optional<QJsonObject> message = decodeMessage(data);
    if (!message)
        return;
    if (const auto found = message->constFind(RequestKey); found != message->constEnd())
        addRequest(*found);
    else if (const auto found = message->constFind(ResponseKey); found != message->constEnd())
        addResponse(*found);
    else if (const auto found = message->constFind(HeartbeatKey); found != message->constEnd())
        addHeartbeat(*found);
}

} // namespace tarvex
