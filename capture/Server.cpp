/*
 * Receives captured traffic from a simulator channel, a USB channel and a client, inflates and
 * decodes each message, and hands requests, responses and heartbeats to the shared Data store on
 * the main queue through MainQueueFunnel. Image messages from a channel are saved as app icons.
 * The singleton is created on first use and closes both channels in a Qt post routine. A request
 * from an app whose icon is not cached makes the server send "Hello" back on that channel.
 */
#include "capture/Server.h"

#include "capture/Constants.h"
#include "capture/Data.h"
#include "capture/MessageDecoder.h"
#include "capture/Records.h"
#include "platform/Base64.h"
#include "platform/Decompression.h"
#include "platform/Log.h"
#include "platform/MainQueueFunnel.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace tarvex {

namespace {

const QString DeviceKey = QStringLiteral("device");
const QString DataKey = QStringLiteral("data");
const QString BundleIdentifierKey = QStringLiteral("bundle_identifier");

// Lets the post routine reach the instance without capturing anything.
Server *g_server = nullptr;

// Inflated and read into records, or nothing to drop it.
DecodedMessage decodeMessage(const QByteArray &data)
{
    // The decoder's padding is passed to the inflater; an empty result is dropped as no message.
    const Decompression::InflatedText text(data, MessageDecoder::padding());
    if (text.size() == 0)
        return {};
    return MessageDecoder::read(text.data(), text.size());
}

bool storeRequest(DecodedMessage &message)
{
    // The icon check runs on the receiving thread before the hand-off, because the request and
    // device are then moved into the queued call and are no longer in message.
    const bool askForIcon = !Data::sharedInstance().hasCachedIcon(message.device->bundleIdentifier());
    MainQueueFunnel::shared().async([request = std::move(message.request), device = std::move(message.device)] {
        Data::sharedInstance().addRequest(request, device);
    });
    return askForIcon;
}

void storeResponse(const ResponsePtr &response, const DevicePtr &device)
{
    Data &data = Data::sharedInstance();
    // For a remote notification, a request with the response's uuid and date is added first, so
    // that the response has a request to pair with.
    if (response->statusCode() == RemoteNotificationStatusCode) {
        auto note = std::make_shared<Request>();
        note->setUuid(response->uuid());
        note->setDateSecondsSince1970(response->dateSecondsSince1970());
        note->setMethod(RemoteNotificationMethod);
        note->setPath(QStringLiteral(""));
        note->setBody(QByteArray(""));
        data.addRequest(note, device);
    }
    data.addResponse(response, device);
}

void queueResponse(DecodedMessage &message)
{
    MainQueueFunnel::shared().async([response = std::move(message.response), device = std::move(message.device)] {
        storeResponse(response, device);
    });
}

void queueHeartbeat(DecodedMessage &message)
{
    MainQueueFunnel::shared().async(
        [device = std::move(message.device)] { Data::sharedInstance().recordLastUpdatedForDevice(device); });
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
    // Any decoding failure, like any missing field above, drops the image without a reply.
    const std::optional<QByteArray> decoded = strictBase64Decoded(encoded.toString().toLatin1());
    if (!decoded)
        return;
    Data::sharedInstance().saveIconData(*decoded, bundleIdentifier.toString());
    Log::standardOutput(QString::fromUtf8(QJsonDocument(image).toJson(QJsonDocument::Compact)));
}

enum ImageHandling { ImagesSaved, ImagesIgnored };

// Hands a decoded message on to the store or the icon cache. True when the device app is to be asked
// for its icon.
bool handOn(DecodedMessage &message, ImageHandling images)
{
    switch (message.kind) {
    case DecodedMessage::RequestMessage:
        return storeRequest(message);
    case DecodedMessage::ResponseMessage:
        queueResponse(message);
        break;
    case DecodedMessage::HeartbeatMessage:
        queueHeartbeat(message);
        break;
    case DecodedMessage::ImageMessage:
        if (images == ImagesSaved)
            handleImage(message.image);
        break;
    case DecodedMessage::Nothing:
        break;
    }
    return false;
}

QString identifierText(const QString &client)
{
    return client.isNull() ? QStringLiteral("nil") : client;
}

} // namespace

Server &Server::sharedInstance()
{
    // The local static is initialised once, even with several threads calling, and the server is
    // never deleted, so late callers still find it.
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

Server::Server()
    : m_serverSim(std::make_unique<ChannelServer>(ChannelServer::Simulator))
    , m_serverUsb(std::make_unique<ChannelServer>(ChannelServer::Usb))
{
    m_serverSim->setDelegate(this);
    m_serverUsb->setDelegate(this);
}

Server::~Server() = default;

void Server::shutDown()
{
    m_serverSim->close();
    m_serverUsb->close();
}

// True when the request was stored and its app's icon is not cached yet.
bool Server::addRequest(const QJsonValue &body)
{
    DecodedMessage message = MessageDecoder::requestFrom(body);
    return message.kind == DecodedMessage::RequestMessage && storeRequest(message);
}

void Server::addResponse(const QJsonValue &body)
{
    DecodedMessage message = MessageDecoder::responseFrom(body);
    if (message.kind == DecodedMessage::ResponseMessage)
        queueResponse(message);
}

void Server::addHeartbeat(const QJsonValue &body)
{
    DecodedMessage message = MessageDecoder::heartbeatFrom(body);
    if (message.kind == DecodedMessage::HeartbeatMessage)
        queueHeartbeat(message);
}

void Server::channelServerDidConnectToClient(ChannelServer *, const QString &client)
{
    Log::standardOutput(QStringLiteral("client ") + identifierText(client));
}

void Server::channelServerDidDisconnectFromClient(ChannelServer *, const QString &client)
{
    Log::standardOutput(QStringLiteral("disconnect ") + identifierText(client));
}

// Replies only to the sending channel, and only when it is known.
void Server::channelServerDidReceiveData(ChannelServer *server, const QByteArray &data)
{
    DecodedMessage message = decodeMessage(data);
    if (handOn(message, ImagesSaved) && server)
        server->sendBytes(QByteArrayLiteral("Hello"));
}

// Client data never saves images and never gets a reply.
void Server::clientDidReceiveData(CBClient *, const QByteArray &data)
{
    DecodedMessage message = decodeMessage(data);
    handOn(message, ImagesIgnored);
}

} // namespace tarvex
