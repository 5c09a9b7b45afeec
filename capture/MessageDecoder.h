#pragma once

#include "capture/Records.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>

namespace tarvex {

// One device message read into records, before anything is stored, saved or replied.
struct DecodedMessage
{
    enum Kind {
        Nothing, // dropped, or no kind key
        RequestMessage, // device and request
        ResponseMessage, // device and response
        HeartbeatMessage, // device
        ImageMessage, // image: the body under "image"
    };
    Kind kind = Nothing;
    DevicePtr device;
    RequestPtr request;
    ResponsePtr response;
    QJsonValue image;
};

namespace MessageDecoder {

// The readable bytes that must follow the text handed to read().
qsizetype padding();

// Reads one message's JSON text, which must be followed by padding() readable bytes. simdjson reads
// the usual messages; whatever it refuses or this fast path leaves alone (text that is not JSON,
// integers beyond 64 bits, duplicate keys, header numbers with a fraction or an exponent, values of
// unusual kinds, records that fail to build, image messages) is read again by readWithQt, so the
// answer, and any log line, is always that of readWithQt. Any thread: each thread keeps a parser of
// its own.
DecodedMessage read(const char *text, qsizetype size);

// How many messages read() has read on this thread without falling back on readWithQt, so that a
// test sees the usual messages take the fast path.
quint64 fastReadCount();

// The reference reader: the strict JSON reader's verdict (platform/json), then QJsonDocument (through
// readJSONDocument) and the model layer, with headers as they were sent.
DecodedMessage readWithQt(QByteArrayView text);

// The bodies under the kind keys, read by the model layer.
DecodedMessage requestFrom(const QJsonValue &body);
DecodedMessage responseFrom(const QJsonValue &body);
DecodedMessage heartbeatFrom(const QJsonValue &body);

} // namespace MessageDecoder

} // namespace tarvex
