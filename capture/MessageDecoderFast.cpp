// The simdjson fast path: the usual messages read straight from simdjson's view of the text into
// records, giving up wherever QJsonDocument might answer otherwise.
#include "capture/MessageDecoderFast.h"

#include "capture/JSONContentHash.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::MessageDecoder {

ThreadState &threadState()
{
    thread_local ThreadState state;
    return state;
}

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// Copies out of the result: value_unsafe() hands out a reference into the temporary result, which a
// range-for over it would outlive.
object asObject(element value)
{
    object dictionary = value.get_object().value_unsafe();
    return dictionary;
}

simdjson::dom::array asArray(element value)
{
    simdjson::dom::array array = value.get_array().value_unsafe();
    return array;
}

using namespace std::string_view_literals;

QString textOf(std::string_view utf8)
{
    // Set but empty stays distinguishable from unset.
    return utf8.empty() ? QStringLiteral("") : textFromUtf8(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}

QByteArray bytesOf(std::string_view utf8)
{
    return utf8.empty() ? QByteArray("") : QByteArray(utf8.data(), qsizetype(utf8.size()));
}

// A string property: a JSON string, or null (unset). Anything else fails the build, so QJsonDocument
// reads the message again and the model layer fails it.
struct Text
{
    bool present = false;
    std::string_view value;
};

Fast readText(element value, Text &out)
{
    switch (value.type()) {
    case element_type::STRING:
        out.present = true;
        out.value = value.get_string().value_unsafe();
        return Fast::Ok;
    case element_type::NULL_VALUE:
        out.present = false;
        return Fast::Ok;
    default:
        return Fast::Fallback;
    }
}

// The value of a JSON number as QJsonDocument reads it: integers that fit 64 signed bits exactly,
// anything else as a double, and -0 as 0.
bool readNumber(element value, double &out)
{
    switch (value.type()) {
    case element_type::INT64:
        out = double(value.get_int64().value_unsafe());
        return true;
    case element_type::UINT64:
        out = double(value.get_uint64().value_unsafe());
        return true;
    case element_type::DOUBLE:
        out = value.get_double().value_unsafe();
        if (out == 0.0)
            out = 0.0;
        return true;
    default:
        return false;
    }
}

Fast readDate(element value, std::optional<double> &out)
{
    double seconds = 0.0;
    if (value.type() != element_type::NULL_VALUE && !readNumber(value, seconds))
        return Fast::Fallback;
    out = dateSecondsInRange(seconds);
    return Fast::Ok;
}

bool hasDuplicateKeys(object dictionary)
{
    const size_t count = dictionary.size();
    if (count < 2)
        return false;
    if (count <= 32) {
        std::string_view keys[32];
        size_t n = 0;
        for (const auto field : dictionary) {
            for (size_t i = 0; i < n; ++i) {
                if (keys[i] == field.key)
                    return true;
            }
            keys[n++] = field.key;
        }
        return false;
    }
    std::vector<std::string_view> keys;
    keys.reserve(count);
    for (const auto field : dictionary)
        keys.push_back(field.key);
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// The content hash of a value as JSONContentHash::of computes it from a QJsonValue, built from the
// same primitives (capture/JSONContentHash.h): a change to one is a change to both. Duplicate keys,
// which QJsonDocument collapses, give up; so does a number with a fraction or an exponent, whose digits
// simdjson's printer would not write as they were sent.
Fast contentHash(element value, size_t &out)
{
    switch (value.type()) {
    case element_type::NULL_VALUE:
        out = JSONContentHash::null();
        return Fast::Ok;
    case element_type::BOOL:
        out = JSONContentHash::boolean(value.get_bool().value_unsafe());
        return Fast::Ok;
    case element_type::INT64:
    case element_type::UINT64: {
        double number = 0.0;
        readNumber(value, number);
        out = JSONContentHash::number(number);
        return Fast::Ok;
    }
    case element_type::DOUBLE:
        return Fast::Fallback;
    case element_type::STRING: {
        const std::string_view text = value.get_string().value_unsafe();
        out = JSONContentHash::string(QByteArrayView(text.data(), qsizetype(text.size())));
        return Fast::Ok;
    }
    case element_type::ARRAY: {
        size_t h = JSONContentHash::arrayStart();
        for (const element item : asArray(value)) {
            size_t itemHash = 0;
            if (contentHash(item, itemHash) != Fast::Ok)
                return Fast::Fallback;
            h = JSONContentHash::arrayStep(h, itemHash);
        }
        out = h;
        return Fast::Ok;
    }
    case element_type::OBJECT: {
        const object dictionary = value.get_object().value_unsafe();
        if (hasDuplicateKeys(dictionary))
            return Fast::Fallback;
        size_t h = JSONContentHash::objectStart();
        for (const auto field : dictionary) {
            size_t valueHash = 0;
            if (contentHash(field.value, valueHash) != Fast::Ok)
                return Fast::Fallback;
            h = JSONContentHash::objectStep(
                h, JSONContentHash::string(QByteArrayView(field.key.data(), qsizetype(field.key.size()))), valueHash);
        }
        out = h;
        return Fast::Ok;
    }
    }
    return Fast::Fallback;
}

// A dictionary property: an object, kept as compact text, or null (unset).
Fast readDictionary(ThreadState &state, element value, std::optional<PackedJSONObject> &out)
{
    if (value.type() == element_type::NULL_VALUE) {
        out.reset();
        return Fast::Ok;
    }
    if (value.type() != element_type::OBJECT)
        return Fast::Fallback;
    size_t hash = 0;
    if (contentHash(value, hash) != Fast::Ok)
        return Fast::Fallback;
    state.printer.clear();
    state.printer.append(asObject(value));
    const std::string_view text = state.printer.str();
    out = PackedJSONObject::fromCompactText(QByteArray(text.data(), qsizetype(text.size())), hash);
    return Fast::Ok;
}

// The nine Device keys, by the index of their property in declaration order.
int deviceKeyIndex(std::string_view key)
{
    switch (key.size()) {
    case 4:
        return key == "uuid"sv ? 0 : key == "name"sv ? 1 : -1;
    case 5:
        return key == "model"sv ? 2 : -1;
    case 8:
        return key == "hardware"sv ? 3 : -1;
    case 11:
        return key == "system_name"sv ? 4 : key == "bundle_name"sv ? 6 : -1;
    case 14:
        return key == "system_version"sv ? 5 : -1;
    case 17:
        return key == "bundle_identifier"sv ? 7 : key == "framework_version"sv ? 8 : -1;
    default:
        return -1;
    }
}
constexpr size_t DeviceKeyCount = 9;

// A device's properties as text, one after another with their lengths: equal exactly when two
// device objects give equal records.
void appendSignature(std::string &signature, const Text &text)
{
    if (!text.present) {
        signature.push_back('\0');
        return;
    }
    const auto size = uint32_t(text.value.size());
    signature.push_back('\1');
    signature.append(reinterpret_cast<const char *>(&size), sizeof size);
    signature.append(text.value);
}

Fast readDevice(ThreadState &state, element value, DevicePtr &out)
{
    if (value.type() != element_type::OBJECT)
        return Fast::Fallback;
    Text texts[DeviceKeyCount];
    bool seen[DeviceKeyCount] = {};
    for (const auto field : asObject(value)) {
        const int index = deviceKeyIndex(field.key);
        if (index < 0)
            continue;
        if (seen[index] || readText(field.value, texts[index]) != Fast::Ok)
            return Fast::Fallback;
        seen[index] = true;
    }
    state.signature.clear();
    for (const Text &text : texts)
        appendSignature(state.signature, text);
    // A device without uuid equals only itself, so each of its messages needs a record of its own.
    if (texts[0].present) {
        // A turn's messages mostly come from one app: its entry first, then the others.
        for (size_t step = 0; step < ThreadState::KnownDeviceCount; ++step) {
            const size_t at = (state.lastKnownDevice + step) % ThreadState::KnownDeviceCount;
            const ThreadState::KnownDevice &known = state.knownDevices[at];
            if (known.device && known.signature == state.signature) {
                state.lastKnownDevice = at;
                out = known.device;
                return Fast::Ok;
            }
        }
    }
    auto device = std::make_shared<Device>();
    if (texts[0].present)
        device->setUuid(textOf(texts[0].value));
    if (texts[1].present)
        device->setName(textOf(texts[1].value));
    if (texts[2].present)
        device->setModel(textOf(texts[2].value));
    if (texts[3].present)
        device->setHardware(textOf(texts[3].value));
    if (texts[4].present)
        device->setSystemName(textOf(texts[4].value));
    if (texts[5].present)
        device->setSystemVersion(textOf(texts[5].value));
    if (texts[6].present)
        device->setBundleName(textOf(texts[6].value));
    if (texts[7].present)
        device->setBundleIdentifier(textOf(texts[7].value));
    if (texts[8].present)
        device->setFrameworkVersion(textOf(texts[8].value));
    out = device;
    if (texts[0].present) {
        ThreadState::KnownDevice &known = state.knownDevices[state.nextKnownDevice];
        state.lastKnownDevice = state.nextKnownDevice;
        state.nextKnownDevice = (state.nextKnownDevice + 1) % ThreadState::KnownDeviceCount;
        known.signature.swap(state.signature);
        known.device = out;
    }
    return Fast::Ok;
}

// What a request and a response share.
struct CapturedFields
{
    enum { Uuid, Body, Headers, Date, Count };
    bool seen[Count] = {};
    Text uuid;
    Text body;
    std::optional<PackedJSONObject> headers;
    std::optional<double> date;
};

// Reads one field of a record object into `fields` when it is one of the shared ones (nothing when
// it is not), or through `own` otherwise, which gives Ok for a key that feeds no property. A repeated
// key gives up.
template <class Own> Fast readRecordFields(ThreadState &state, element value, CapturedFields &fields, Own own)
{
    if (value.type() != element_type::OBJECT)
        return Fast::Fallback;
    for (const auto field : asObject(value)) {
        const std::string_view key = field.key;
        int index = -1;
        Fast read = Fast::Ok;
        if (key == "uuid"sv) {
            index = CapturedFields::Uuid;
            read = readText(field.value, fields.uuid);
        } else if (key == "body"sv) {
            index = CapturedFields::Body;
            read = readText(field.value, fields.body);
        } else if (key == "headers"sv) {
            index = CapturedFields::Headers;
            read = readDictionary(state, field.value, fields.headers);
        } else if (key == "date"sv) {
            index = CapturedFields::Date;
            read = readDate(field.value, fields.date);
        } else if (own(key, field.value) != Fast::Ok) {
            return Fast::Fallback;
        } else {
            continue;
        }
        if (fields.seen[index] || read != Fast::Ok)
            return Fast::Fallback;
        fields.seen[index] = true;
    }
    return Fast::Ok;
}

template <class Record> void setCapturedFields(Record &record, const CapturedFields &fields)
{
    if (fields.uuid.present)
        record.setUuid(textOf(fields.uuid.value));
    if (fields.body.present)
        record.setBody(bytesOf(fields.body.value));
    if (fields.headers)
        record.setHeaders(*fields.headers);
    record.setDateSecondsSince1970(fields.date);
}

// A field of the record's own, read once.
Fast readOnce(bool &seen, Fast read)
{
    if (seen)
        return Fast::Fallback;
    seen = true;
    return read;
}

Fast readRequest(ThreadState &state, element value, RequestPtr &out)
{
    CapturedFields fields;
    Text method, path;
    bool seenMethod = false, seenPath = false;
    const Fast read = readRecordFields(state, value, fields, [&](std::string_view key, element field) {
        if (key == "method"sv)
            return readOnce(seenMethod, readText(field, method));
        if (key == "path"sv)
            return readOnce(seenPath, readText(field, path));
        return Fast::Ok;
    });
    if (read != Fast::Ok)
        return Fast::Fallback;
    auto request = std::make_shared<Request>();
    setCapturedFields(*request, fields);
    if (method.present) {
        // A handful of methods: the last one's text is shared rather than made again.
        if (method.value != state.lastMethodBytes) {
            state.lastMethodBytes.assign(method.value);
            state.lastMethod = textOf(method.value);
        }
        request->setMethod(state.lastMethod);
    }
    if (path.present)
        request->setPath(textOf(path.value));
    out = std::move(request);
    return Fast::Ok;
}

// Integers exactly, a fraction truncated toward zero, and beyond 64 bits the nearest end of the range.
Fast readStatusCode(element value, qint64 &out)
{
    constexpr double Bound = 9223372036854775808.0; // 2^63
    switch (value.type()) {
    case element_type::INT64:
        out = value.get_int64().value_unsafe();
        return Fast::Ok;
    case element_type::UINT64: // only beyond the range of INT64
        out = std::numeric_limits<qint64>::max();
        return Fast::Ok;
    case element_type::DOUBLE: {
        const double truncated = std::trunc(value.get_double().value_unsafe());
        out = truncated >= Bound ? std::numeric_limits<qint64>::max()
            : truncated < -Bound ? std::numeric_limits<qint64>::min()
                                 : qint64(truncated);
        return Fast::Ok;
    }
    default:
        return Fast::Fallback;
    }
}

Fast readResponse(ThreadState &state, element value, ResponsePtr &out)
{
    CapturedFields fields;
    Text errorMessage;
    qint64 statusCode = 0;
    double duration = 0.0;
    bool seenError = false, seenStatus = false, seenDuration = false;
    const Fast read = readRecordFields(state, value, fields, [&](std::string_view key, element field) {
        if (key == "error_message"sv)
            return readOnce(seenError, readText(field, errorMessage));
        if (key == "status_code"sv)
            return readOnce(seenStatus, readStatusCode(field, statusCode));
        if (key == "duration"sv)
            return readOnce(seenDuration, readNumber(field, duration) ? Fast::Ok : Fast::Fallback);
        return Fast::Ok;
    });
    if (read != Fast::Ok)
        return Fast::Fallback;
    auto response = std::make_shared<Response>();
    setCapturedFields(*response, fields);
    if (errorMessage.present)
        response->setErrorMessage(textOf(errorMessage.value));
    response->setStatusCode(statusCode);
    response->setDuration(duration);
    out = std::move(response);
    return Fast::Ok;
}

// The value under each of two keys of a body object; a repeated key gives up.
Fast pairOf(element body, std::string_view recordKey, element &device, element &record, bool wantRecord)
{
    if (body.type() != element_type::OBJECT)
        return Fast::Fallback;
    bool haveDevice = false;
    bool haveRecord = false;
    for (const auto field : asObject(body)) {
        if (field.key == "device"sv) {
            if (haveDevice)
                return Fast::Fallback;
            haveDevice = true;
            device = field.value;
        } else if (wantRecord && field.key == recordKey) {
            if (haveRecord)
                return Fast::Fallback;
            haveRecord = true;
            record = field.value;
        }
    }
    return haveDevice && (haveRecord || !wantRecord) ? Fast::Ok : Fast::Fallback;
}

} // namespace

Fast readFast(ThreadState &state, const char *text, size_t size, DecodedMessage &out)
{
    element root;
    if (state.parser.parse(text, size, false).get(root) != simdjson::SUCCESS)
        return Fast::Fallback;
    if (root.type() != element_type::OBJECT)
        return Fast::Fallback;
    // The first present of the kind keys in this order decides, wherever it stands.
    constexpr std::string_view Kinds[] = {"request"sv, "response"sv, "heartbeat"sv, "image"sv};
    element bodies[4];
    int counts[4] = {};
    for (const auto field : asObject(root)) {
        for (int i = 0; i < 4; ++i) {
            if (field.key == Kinds[i]) {
                if (++counts[i] > 1)
                    return Fast::Fallback;
                bodies[i] = field.value;
            }
        }
    }
    element device, record;
    if (counts[0]) {
        if (pairOf(bodies[0], "request", device, record, true) != Fast::Ok)
            return Fast::Fallback;
        out.kind = DecodedMessage::RequestMessage;
        if (readDevice(state, device, out.device) != Fast::Ok || readRequest(state, record, out.request) != Fast::Ok)
            return Fast::Fallback;
        return Fast::Ok;
    }
    if (counts[1]) {
        if (pairOf(bodies[1], "response", device, record, true) != Fast::Ok)
            return Fast::Fallback;
        out.kind = DecodedMessage::ResponseMessage;
        if (readDevice(state, device, out.device) != Fast::Ok || readResponse(state, record, out.response) != Fast::Ok)
            return Fast::Fallback;
        return Fast::Ok;
    }
    if (counts[2]) {
        if (pairOf(bodies[2], {}, device, record, false) != Fast::Ok)
            return Fast::Fallback;
        out.kind = DecodedMessage::HeartbeatMessage;
        return readDevice(state, device, out.device);
    }
    if (counts[3])
        return Fast::Fallback; // rare, and its printed description is QJsonDocument's
    out.kind = DecodedMessage::Nothing;
    return Fast::Ok;
}

} // namespace tarvex::MessageDecoder
