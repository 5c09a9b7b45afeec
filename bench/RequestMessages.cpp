/*
 * Builds numbered request messages for one device, each one compact JSON compressed with zlib and
 * wrapped by DeviceTestClient::frame. frame() builds the request from its index, and compress()
 * reuses a single deflate stream for every message. frames() calls frame() for a run of
 * consecutive indices.
 */
#include "bench/RequestMessages.h"

#include "tests/support/DeviceTestClient.h"

#include <QJsonDocument>

namespace tarvex::bench {

using tarvex::test::DeviceTestClient;

RequestMessages::RequestMessages(QJsonObject device, double start)
    : m_device(std::move(device))
    , m_uuidPrefix(m_device.value(QStringLiteral("uuid")).toString())
    , m_start(start)
    , m_stream(std::make_unique<z_stream>())
{
    // When the stream cannot be set up it is dropped, and compress() then uses
    // DeviceTestClient::compress for every message.
    if (deflateInit(m_stream.get(), Z_DEFAULT_COMPRESSION) != Z_OK)
        m_stream.reset();
}

RequestMessages::~RequestMessages()
{
    if (m_stream)
        deflateEnd(m_stream.get());
}

QByteArray RequestMessages::compress(const QByteArray &json)
{
    if (!m_stream)
        return DeviceTestClient::compress(json);
    deflateReset(m_stream.get());
    // The buffer is sized by deflateBound, so a single Z_FINISH call should complete; any other
    // result falls back to the one-shot compressor.
    QByteArray out(qsizetype(deflateBound(m_stream.get(), uLong(json.size()))), Qt::Uninitialized);
    m_stream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(json.constData()));
    m_stream->avail_in = uInt(json.size());
    m_stream->next_out = reinterpret_cast<Bytef *>(out.data());
    m_stream->avail_out = uInt(out.size());
    if (deflate(m_stream.get(), Z_FINISH) != Z_STREAM_END)
        return DeviceTestClient::compress(json);
    // total_out counts from the last reset, so it is this message's length.
    out.truncate(qsizetype(m_stream->total_out));
    return out;
}

QByteArray RequestMessages::frame(int index)
{
    static const QString methods[]
        = {QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("PUT"), QStringLiteral("DELETE")};
    // Indices 0, 100, 200 and so on get the non-ASCII path; the others carry their index and index
    // % 7 as the page, for example 15 gives page 1.
    const QString path = index % 100 == 0
        ? QStringLiteral("https://api.example.com/v1/caf\u00e9/%1").arg(index)
        : QStringLiteral("https://api.example.com/v1/items/%1?page=%2").arg(index).arg(index % 7);
    QJsonObject request = DeviceTestClient::request(
        QStringLiteral("%1-%2-4b1e-9c3d-%3").arg(m_uuidPrefix).arg(index, 8, 16, QLatin1Char('0')).arg(index % 9973),
        m_start + index / 1000.0, path);
    request.insert(QStringLiteral("method"), methods[index % 4]);
    return DeviceTestClient::frame(
        compress(QJsonDocument(DeviceTestClient::requestMessage(m_device, request)).toJson(QJsonDocument::Compact)));
}

std::vector<QByteArray> RequestMessages::frames(int first, int count)
{
    std::vector<QByteArray> made;
    made.reserve(size_t(count));
    for (int i = first; i < first + count; ++i)
        made.push_back(frame(i));
    return made;
}

} // namespace tarvex::bench
