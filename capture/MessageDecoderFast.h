#pragma once

// What the public calls in MessageDecoder.cpp use of the simdjson fast path, which is in
// MessageDecoderFast.cpp: each thread's parser and the fast read itself. Inside capture/ only.

#include "capture/MessageDecoder.h"

#include <simdjson.h>

#include <string>

namespace tarvex::MessageDecoder {

// QJsonDocument refuses nesting deeper than 1024. simdjson stops well before, so that text nested
// between the two limits goes to QJsonDocument, which decides.
constexpr size_t MaximumDepth = 512;
// A parser that has read a large message gives its memory back.
constexpr size_t KeptCapacity = 1024 * 1024;
constexpr size_t InitialCapacity = 64 * 1024;

// Each decoding thread's parser and the scratch space of the fast path. A connection's messages are
// read one turn at a time, and a thread takes the turns of several connections, so each thread keeps
// the devices it met last: every message of an app then carries one device object, which the main
// thread compares by identity and never frees message by message.
struct ThreadState
{
    struct KnownDevice
    {
        std::string signature;
        DevicePtr device;
    };
    static constexpr size_t KnownDeviceCount = 16;

    simdjson::dom::parser parser;
    simdjson::internal::string_builder<> printer;
    std::string signature;
    KnownDevice knownDevices[KnownDeviceCount];
    size_t lastKnownDevice = 0; // the entry found or made last, looked at first
    size_t nextKnownDevice = 0; // the entry replaced next
    quint64 fastReads = 0; // messages that the fast path read whole
    std::string lastMethodBytes;
    QString lastMethod = QStringLiteral(""); // lastMethodBytes' text: set, even when empty

    ThreadState() { shrink(); }
    // Without memory the parser allocates on the next message, so a failure here only costs that.
    void shrink() { [[maybe_unused]] const auto error = parser.allocate(InitialCapacity, MaximumDepth); }
};

ThreadState &threadState();

// "Leave it to QJsonDocument": thrown nowhere, returned everywhere the fast path gives up.
enum class Fast { Ok, Fallback };

// Reads one message, which must be followed by padding() readable bytes, into `out`, or gives up.
Fast readFast(ThreadState &state, const char *text, size_t size, DecodedMessage &out);

} // namespace tarvex::MessageDecoder
