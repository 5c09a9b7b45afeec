#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <vector>
#include <zlib.h>

namespace tarvex::bench {

// The request messages the benchmarks send, numbered from 0, as a device app's framework sends them
// (JSON, compressed, framed): four methods in turn, one path in a hundred not ASCII (the canonical
// comparison gets its share), each uuid made of the device's uuid and the number, dates a millisecond
// apart from `start`. A sender that builds its messages as it goes spreads that cost over the run
// instead of paying it, and the memory for all of them, before the start. One thread at a time.
class RequestMessages
{
public:
    RequestMessages(QJsonObject device, double start);
    ~RequestMessages();
    RequestMessages(const RequestMessages &) = delete;
    RequestMessages &operator=(const RequestMessages &) = delete;

    QByteArray frame(int index);
    std::vector<QByteArray> frames(int first, int count);

private:
    QByteArray compress(const QByteArray &json);

    QJsonObject m_device;
    QString m_uuidPrefix;
    double m_start;
    // What zlib's compress() writes, without the quarter of a megabyte that it allocates and clears
    // for every message: one stream, reset between messages.
    std::unique_ptr<z_stream> m_stream;
};

} // namespace tarvex::bench
