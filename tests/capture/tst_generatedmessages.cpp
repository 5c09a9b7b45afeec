/*
 * Checks two JSON message readers against a strict JSON check and against each other, over many
 * generated device messages. A seeded Generator builds each message text, mixing well-formed
 * records with malformed, oddly spelled and non-JSON text. check() reads each text with the fast
 * decoder on a zero-padded copy and with the Qt-based decoder, collecting each reader's system-log
 * lines through a thread-local pointer that the observer installed in initTestCase fills.
 * verdictDifference first requires that non-JSON text gives no message and that kept headers show
 * what was sent; only then does differenceOf compare kind, log lines and each record's properties,
 * hash, equality and header order. Worker threads share one Tally, and the first failures are
 * printed with their seed so that TARVEX_SEED can rerun one.
 */
#include "capture/MessageDecoder.h"
#include "capture/Records.h"
#include "platform/Log.h"
#include "platform/json/JsonHighlighter.h"
#include "platform/json/JsonReader.h"
#include "tests/support/TestMain.h"

#include <QJsonDocument>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace tarvex;

namespace {

// Messages per run. The sanitizer build runs fewer; TARVEX_GENERATED_MESSAGES sets the count, and
// TARVEX_SEED runs the one message of that seed.
#if defined(__SANITIZE_ADDRESS__)
constexpr int DefaultCount = 20000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// __SANITIZE_ADDRESS__ is how GCC marks an AddressSanitizer build and
// __has_feature(address_sanitizer) is how Clang does, so both compilers take the smaller count.
constexpr int DefaultCount = 20000;
#else
constexpr int DefaultCount = 100000;
#endif
#else
constexpr int DefaultCount = 100000;
#endif

// Each run of messages starts on a thread of its own, so the readers' per-thread caches are met
// both fresh and warm.
constexpr int MessagesPerThread = 500;

// Device messages as a device app might send them, and as it should not: every field with values
// of every kind, numbers spelled oddly or beyond any range, escapes, U+FEFF raw and escaped,
// duplicate, missing and extra keys, and now and then text that is not JSON at all. Some messages are
// mostly plain and some mostly odd, so that each reader meets both. One seed gives one message.
class Generator
{
public:
    // The seed goes through a multiply and an add before it seeds the engine, and the oddness is
    // the first draw. Every later draw, and so the whole message, follows from the seed alone.
    // Adding, removing or reordering any draw anywhere in this class changes the message a given
    // seed produces, and seeds printed in older failure reports would then no longer reproduce
    // them.
    explicit Generator(quint64 seed)
        : m_random(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull)
    {
        // Scales every odd() probability for this message: odd(30) is true 3% of the time at
        // oddness 1 and 60% at oddness 20.
        m_oddness = int(std::initializer_list<int> {1, 2, 5, 20}.begin()[below(4)]);
    }

    QByteArray message()
    {
        // m_text is reused from call to call, so it is cleared first; the result is returned by
        // value.
        m_text.clear();
        // A whole fixed text with no object built around it: some of these are not JSON, one is
        // empty, one has trailing junk and one is a valid array.
        if (odd(2)) {
            m_text += pick({"[", "{\"request\":", "request: yes", "", "{\"heartbeat\":{\"device\":{}}} x",
                "{\"heartbeat\":{\"device\":{\"uuid\":\"\xff\"}}}", "[{\"heartbeat\":{\"device\":{}}}]"});
            return m_text;
        }
        // withoutByteOrderMark removes this mark again before the strict check and before the
        // header lookup.
        if (odd(2))
            m_text += "\xEF\xBB\xBF"; // before the document
        m_text += '{';
        std::vector<QByteArray> members;
        // Outside the odd branch, kind splits 0–99 into request (0–44), response (45–76),
        // heartbeat (77–94) and image (95–99); for example, kind 80 gives a heartbeat.
        const int kind = int(below(100));
        // In odd messages, 60% get two kind members. Of the rest, 70% get one kind key with an
        // arbitrary value, and the others get no kind member at all, leaving an empty object or
        // one holding only the stray member below.
        if (odd(5)) {
            if (chance(60)) {
                // Two kind keys, or one twice: the first in the fixed order decides.
                members.push_back(member("request", recordBody("request", &Generator::request)));
                members.push_back(member(chance(50) ? "request" : pick({"response", "heartbeat", "image"}),
                    chance(50) ? recordBody("response", &Generator::response) : heartbeatBody()));
            } else if (chance(70)) {
                members.push_back(member(pick({"request", "response", "heartbeat"}), value(2)));
            }
        } else if (kind < 45) {
            members.push_back(member("request", recordBody("request", &Generator::request)));
        } else if (kind < 77) {
            members.push_back(member("response", recordBody("response", &Generator::response)));
        } else if (kind < 95) {
            members.push_back(member("heartbeat", heartbeatBody()));
        } else {
            members.push_back(member("image", imageBody()));
        }
        // A stray top-level key, including a case variant and the empty name.
        if (odd(8))
            members.push_back(member(pick({"device", "Request", "x", "heartbeats", ""}), value(2)));
        // Shuffled so that the stray key may come first; join writes the members straight into
        // m_text between the braces.
        shuffle(members);
        join(members);
        m_text += '}';
        if (odd(3))
            m_text += pick({" ", "\n", "\t\r\n "});
        return m_text;
    }

private:
    using Part = QByteArray (Generator::*)();

    // Takes a 64-bit draw modulo n; every caller passes a nonzero n, because all the pick lists
    // here are non-empty.
    quint64 below(quint64 n) { return m_random() % n; }
    bool chance(int percent) { return int(below(100)) < percent; }
    // Something unusual: `percent` of the time in a message of middling oddness.
    bool odd(int percent) { return int(below(1000)) < percent * m_oddness; }
    const char *pick(std::initializer_list<const char *> items) { return items.begin()[below(items.size())]; }
    // A Fisher–Yates shuffle driven by the seeded engine, so the order is reproducible; vectors of
    // zero or one element are left as they are.
    template <class T> void shuffle(std::vector<T> &items)
    {
        for (size_t i = items.size(); i > 1; --i)
            std::swap(items[i - 1], items[size_t(below(i))]);
    }

    // Whitespace appears only in odd cases, so most messages are compact.
    QByteArray space() { return odd(10) ? QByteArray(pick({" ", "\n", "\t", "\r\n  "})) : QByteArray(); }

    // The key is pasted between the quotes without escaping, so a caller must pass text already in
    // JSON string form, such as stringContent output.
    QByteArray member(const QByteArray &key, const QByteArray &value)
    {
        return space() + '"' + key + '"' + space() + ':' + space() + value + space();
    }

    // Comma-separates the members into m_text. Unlike object(), it does not shuffle them.
    void join(const std::vector<QByteArray> &members)
    {
        for (size_t i = 0; i < members.size(); ++i) {
            if (i)
                m_text += ',';
            m_text += members[i];
        }
    }

    // Takes the members by value and shuffles that copy, so the order in which a record lists its
    // fields never fixes their order in the text; an empty list gives {}.
    QByteArray object(std::vector<QByteArray> members)
    {
        shuffle(members);
        QByteArray text = "{";
        for (size_t i = 0; i < members.size(); ++i) {
            if (i)
                text += ',';
            text += members[i];
        }
        return text + '}';
    }

    // A string's contents as JSON text, escapes included.
    QByteArray stringContent()
    {
        QByteArray text;
        if (odd(8))
            text += pick({"\xEF\xBB\xBF", "\\ufeff", "\\uFEFF", "\xEF\xBB\xBF\xEF\xBB\xBF", "\\ufeff\xEF\xBB\xBF"});
        // Zero to three pieces, so an empty string is common. Each piece is invalid with odd(1),
        // special with odd(25), and plain otherwise.
        const int pieces = int(below(4));
        for (int i = 0; i < pieces; ++i) {
            if (odd(1)) {
                // Not JSON, or not text.
                text += pick({"\\ud800", "\\udc00x", "\x01", "\t", "\xff", "\xED\xA0\x80", "\xC0\xAF", "\\x", "\\u12"});
            } else if (odd(25)) {
                text += pick({"\xC3\xA9", "\xF0\x9F\x98\x80", "\\u00e9", "\\ud83d\\ude00", "\\n", "\\t", "\\\"", "\\\\",
                    "\\/", "\\b\\f\\r", "\\u0000", "\\u001f", "\\ufeff", "\xEF\xBB\xBF", "\x7f", "\\u2028",
                    "\xE2\x80\xA8", "\xEF\xBF\xBF"});
            } else {
                text += pick({"a", "GET", "D1", "Phone", "com.example.app", "https://x/y?q=1&r=%20", "aGk=", " ",
                    "2.0.0", "17.2", "iOS", "Content-Type", "0", "-1", "1e-400", " 42abc"});
            }
        }
        return text;
    }

    QByteArray string() { return '"' + stringContent() + '"'; }

    QByteArray number()
    {
        // Spellings that a strict JSON parser rejects.
        if (odd(2)) // not JSON
            return pick({"1.", "-", "01", ".5", "+1", "1e", "--1", "1.0e+", "0x10", "Infinity", "NaN", "1.e5"});
        // A 1 followed by 0 to 399 zeros, so the integer can be hundreds of digits long.
        if (odd(2))
            return "1" + QByteArray(int(below(400)), '0');
        // Fixed spellings that stress number conversion: negative zeros, long integers, and
        // exponents far beyond range in both directions.
        if (odd(20)) {
            return pick({"0", "-0", "0.0", "-0.0", "1", "-1", "404.9", "-7.9", "200", "-100", "1e2", "1E+2", "1.5e-3",
                "2.0", "9007199254740993", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                "-9223372036854775809", "18446744073709551615", "18446744073709551616",
                "123456789012345678901234567890", "1e19", "-1e19", "1e300", "-1e300", "1e308", "1.7976931348623157e308",
                "1.7976931348623159e308", "1e309", "1e400", "-1e400", "1E+999", "1e-400", "-1e-400", "1.5e-400",
                "5e-324", "2e-324", "3e-324", "1e-320", "9e15", "8999999999999999", "9.3e15", "1e16", "-9.3e15",
                "9223372036854775.807", "0e-999", "1e-999", "0.1", "1702650000.125"});
        }
        // These are the ordinary numbers. Case 0 is an integer in -1000..999. Case 1 is a decimal
        // whose integer part is below 2e9 and whose fraction has one to three digits, as in 17.5.
        // Case 2 is one digit with an exponent of 0..29, or 0..339 in odd cases, as in -3e+12.
        switch (below(3)) {
        case 0:
            return QByteArray::number(qint64(below(2000)) - 1000);
        case 1:
            return QByteArray::number(qint64(below(2000000000))) + '.' + QByteArray::number(qint64(below(1000)));
        default:
            return QByteArray(chance(50) ? "-" : "") + QByteArray::number(qint64(below(10)))
                + pick({"e", "E", "e+", "e-", "E-"}) + QByteArray::number(qint64(below(odd(10) ? 340 : 30)));
        }
    }

    QByteArray value(int depth)
    {
        // At depth 0 only the six scalar cases are drawn. Above zero, case 6 adds an array and
        // cases 7–8 add an object, each one level shallower, which bounds the nesting: value(2)
        // holds containers at most two levels deep.
        switch (below(depth > 0 ? 9 : 6)) {
        case 0:
            return "null";
        case 1:
            return chance(50) ? "true" : "false";
        case 2:
        case 3:
            return number();
        case 4:
        case 5:
            return string();
        case 6: {
            QByteArray text = "[";
            const int count = int(below(4));
            for (int i = 0; i < count; ++i)
                text += (i ? "," : "") + space() + value(depth - 1);
            return text + ']';
        }
        default:
            return dictionary(depth - 1);
        }
    }

    QByteArray dictionary(int depth)
    {
        std::vector<QByteArray> members;
        // Zero to four members, each sometimes repeated, so duplicate names and the empty name
        // reach the readers, headers included.
        const int count = int(below(5));
        for (int i = 0; i < count; ++i) {
            // A key from stringContent may carry escapes, byte-order marks or invalid bytes.
            const QByteArray key
                = odd(30) ? stringContent() : QByteArray(pick({"Content-Type", "Accept", "X-Id", "a", "A", ""}));
            members.push_back(member(key, value(depth)));
            if (odd(3))
                members.push_back(member(key, value(depth))); // the same key again
        }
        return object(members);
    }

    // A property's value: mostly of its own kind, sometimes any other.
    enum class Kind { Text, Number, Dictionary, Date };
    // usual lists plausible spellings for text fields. Dictionary, number and date fields are
    // called without it and never read it. With odd(3), any field gets an arbitrary value, so
    // every field can arrive with the wrong type.
    QByteArray field(Kind kind, std::initializer_list<const char *> usual = {})
    {
        if (odd(3))
            return value(1);
        switch (kind) {
        case Kind::Text:
            if (usual.size() && !odd(30))
                return '"' + QByteArray(pick(usual)) + '"';
            return odd(8) ? QByteArray("null") : string();
        case Kind::Number:
            // Numbers spelled as strings, some with padding, trailing letters or a leading
            // byte-order mark.
            if (odd(6))
                return '"'
                    + QByteArray(pick(
                        {"200", " 201x", "abc", "-3abc", "99999999999999999999", "1e999", "2.5e1s", " +.5e3ms", "1.",
                            "\xEF\xBB\xBF"
                            "5"}))
                    + '"';
            return odd(4) ? QByteArray(pick({"true", "false", "null"})) : number();
        case Kind::Dictionary:
            return odd(8) ? QByteArray("null") : dictionary(2);
        case Kind::Date:
            // Date-like strings, so a reader meets a string where it expects a number.
            if (odd(6))
                return '"' + QByteArray(pick({"1700000000.25", " 12x", "1e999", "-1e999", "9.3e15", "x"})) + '"';
            return odd(4) ? QByteArray(pick({"true", "null"})) : number();
        }
        return "null";
    }

    // The members of a record object: each key may be missing, repeated, or joined by keys that feed
    // no property.
    QByteArray record(std::initializer_list<std::pair<const char *, QByteArray>> fields,
        std::initializer_list<const char *> extraKeys)
    {
        // The caller's argument list has already generated every field value, so a field skipped
        // here still uses up its draws.
        std::vector<QByteArray> members;
        for (const auto &[key, value] : fields) {
            // Each field is left out with odd(10). A kept field may be repeated once with a text
            // value, so the repeat can carry the wrong type.
            if (odd(10))
                continue;
            members.push_back(member(key, value));
            if (odd(1))
                members.push_back(member(key, field(Kind::Text)));
        }
        // One extra key, taken from names close to the real ones in spelling or case, with any
        // value.
        if (odd(10))
            members.push_back(member(QByteArray(extraKeys.begin()[below(extraKeys.size())]), value(2)));
        return object(members);
    }

    QByteArray device()
    {
        // A few apps, each sending the same device text again and again.
        if (!odd(30)) {
            // Picks one of four apps, 0–3; app 2 gives uuid D-2 and bundle_identifier
            // com.example.app2, so identical device texts recur from message to message.
            const QByteArray app = QByteArray::number(below(4));
            return "{\"uuid\":\"D-" + app
                + "\",\"name\":\"Phone\",\"model\":\"iPhone\",\"hardware\":\"iPhone15,2\",\"system_name\":\"iOS\","
                  "\"system_version\":\"17.2\",\"bundle_name\":\"App\",\"bundle_identifier\":\"com.example.app"
                + app + "\",\"framework_version\":\"2.0.0\"}";
        }
        // Otherwise the fields are built one at a time, so members may be missing, repeated or of
        // the wrong type.
        return record(
            {
                {"uuid",
                    field(Kind::Text,
                        {"D-0", "D-1", "", "\\ufeffD-0",
                            "\xEF\xBB\xBF"
                            "D-0"})},
                {"name", field(Kind::Text, {"Phone", "iPad"})},
                {"model", field(Kind::Text, {"iPhone"})},
                {"hardware", field(Kind::Text, {"iPhone15,2"})},
                {"system_name", field(Kind::Text, {"iOS"})},
                {"system_version", field(Kind::Text, {"17.2", "16"})},
                {"bundle_name", field(Kind::Text, {"App"})},
                {"bundle_identifier", field(Kind::Text, {"com.example.app0", ""})},
                {"framework_version", field(Kind::Text, {"2.0.0", "1.0.0"})},
            },
            {"systemName", "bundleIdentifier", "extra", "UUID"});
    }

    QByteArray request()
    {
        return record(
            {
                {"uuid", field(Kind::Text, {"R-1", "R-2", ""})},
                {"method", field(Kind::Text, {"GET", "POST", "", "NOTE", "get"})},
                {"path", field(Kind::Text, {"https://api.example.com/items", "", "/"})},
                {"body", field(Kind::Text, {"aGk=", "", "\xEF\xBB\xBF"})},
                {"headers", field(Kind::Dictionary)},
                {"date", field(Kind::Date)},
            },
            {"Method", "statusCode", "extra"});
    }

    QByteArray response()
    {
        return record(
            {
                {"uuid", field(Kind::Text, {"R-1", "R-2", ""})},
                {"error_message", field(Kind::Text, {"timed out", ""})},
                {"body", field(Kind::Text, {"aGk=", ""})},
                {"status_code", field(Kind::Number)},
                {"duration", field(Kind::Number)},
                {"headers", field(Kind::Dictionary)},
                {"date", field(Kind::Date)},
            },
            {"statusCode", "errorMessage", "extra"});
    }

    // Builds the body of a request or response message. The device member and the recordKey member
    // are each dropped with odd(3), or replaced by an arbitrary value with odd(3). With odd(2), a
    // second member then repeats one of those two names, and with odd(5) a stray key is added.
    // part selects request() or response() through a member-function pointer.
    QByteArray recordBody(const char *recordKey, Part part)
    {
        std::vector<QByteArray> members;
        if (!odd(3))
            members.push_back(member("device", odd(3) ? value(1) : device()));
        if (!odd(3))
            members.push_back(member(recordKey, odd(3) ? value(1) : (this->*part)()));
        if (odd(2))
            members.push_back(member(chance(50) ? "device" : recordKey, chance(50) ? device() : (this->*part)()));
        if (odd(5))
            members.push_back(member(pick({"response", "request", "x"}), value(1)));
        return object(members);
    }

    // A heartbeat holds at most a device member and a stray key, so its body is often {}.
    QByteArray heartbeatBody()
    {
        std::vector<QByteArray> members;
        if (!odd(3))
            members.push_back(member("device", odd(3) ? value(1) : device()));
        if (odd(5))
            members.push_back(member(pick({"device", "request", "x"}), value(1)));
        return object(members);
    }

    // Both members are always present, in shuffled order. The device object carries only its
    // bundle identifier, and the data field may be missing its padding or contain a newline.
    QByteArray imageBody()
    {
        return object({member("device", "{\"bundle_identifier\":" + field(Kind::Text, {"com.example.app0"}) + '}'),
            member("data", field(Kind::Text, {"aGk=", "aGk", "a\nGk="}))});
    }

    // check() makes a new Generator for each message, so no two threads ever share an engine.
    std::mt19937_64 m_random;
    // Always replaced in the constructor by 1, 2, 5 or 20.
    int m_oddness = 10;
    QByteArray m_text;
};

// The system-log lines of the thread that reads, while it reads.
thread_local QStringList *t_lines = nullptr;

// What one reader produced: the decoded message and the system-log lines logged on this thread
// while it read.
struct Reading
{
    DecodedMessage message;
    QStringList lines;
};

// The fast reader gets a copy extended by padding() zero bytes, but it is passed the original
// length, so those zeros lie past the text yet inside the buffer.
Reading readFast(const QByteArray &text)
{
    QByteArray padded = text;
    padded.append(QByteArray(MessageDecoder::padding(), '\0'));
    Reading reading;
    // Only lines logged on this thread between setting and clearing t_lines land in reading.lines;
    // clearing it keeps later logging out.
    t_lines = &reading.lines;
    reading.message = MessageDecoder::read(padded.constData(), text.size());
    t_lines = nullptr;
    return reading;
}

Reading readWithQt(const QByteArray &text)
{
    Reading reading;
    t_lines = &reading.lines;
    // The Qt reader is given the text unpadded.
    reading.message = MessageDecoder::readWithQt(text);
    t_lines = nullptr;
    return reading;
}

QString compact(const QJsonObject &object)
{
    // Compact JSON with every byte other than letters, digits, -._~ and the listed JSON
    // punctuation percent-encoded, so a failure report stays on one line yet shows its structure.
    return QString::fromLatin1(QJsonDocument(object).toJson(QJsonDocument::Compact).toPercentEncoding("{}[]\":,"));
}

QString spelled(const QByteArray &text);

// A device message may start with a byte-order mark, which is no part of its JSON text.
QByteArrayView withoutByteOrderMark(const QByteArray &text)
{
    // Removes only one leading mark. The returned view points into text, so text must outlive it.
    return text.startsWith("\xEF\xBB\xBF") ? QByteArrayView(text).sliced(3) : QByteArrayView(text);
}

// The headers as the detail pane shows them: each value by the body's number rule, from the text kept.
QString shown(const QByteArray &headersJson)
{
    // Prints with Json::Range::Any. When printing fails, the bytes are shown under a marker, so
    // two unprintable header texts still compare by their exact bytes.
    const JsonHighlighter::PrintedPtr printed = JsonHighlighter::print(headersJson, nullptr, Json::Range::Any);
    return printed ? printed->toString() : QStringLiteral("(not JSON: %1)").arg(spelled(headersJson));
}

// The same members in the reverse order, each spelled as it was; null when a name is repeated, as
// the order then decides which member counts.
QByteArray reversedMembers(QByteArrayView object)
{
    // Walks compact object text starting just past '{'. Each member is a name, one ':' byte and a
    // value, followed by one ',' or the closing '}'. The loop stops at the first byte that is not
    // a quote, so {} yields no members and returns {}. For example, {"a":1,"b":2} becomes
    // {"b":2,"a":1}.
    std::vector<QByteArrayView> members;
    std::vector<std::string> names;
    qsizetype at = 1;
    while (at < object.size() && object[at] == '"') {
        const qsizetype name = Json::stringLength(object.sliced(at));
        const qsizetype value = Json::valueLength(object.sliced(at + name + 1));
        members.push_back(object.sliced(at, name + 1 + value));
        names.push_back(Json::decodedString(object.sliced(at, name)));
        at += name + 1 + value + 1; // past the ','
    }
    // Names are compared after Json::decodedString and sorted so that any repeat sits next to its
    // twin. A repeat returns a null array, which callers tell apart from the non-null text built
    // below.
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end())
        return {};
    QByteArray text = "{";
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        text.append(*it).append(it + 1 == members.rend() ? "" : ",");
    return text + '}';
}

// Empty when headers in another order of their members give a record equal to this one, of one hash.
template <class Record> QString orderDifference(const char *name, const Record &record)
{
    // A Response may have no headers at all, and then there is nothing to reorder; a Request is
    // always checked.
    if constexpr (std::is_same_v<Record, Response>) {
        if (!record.hasHeaders())
            return {};
    }
    const QByteArray reversed = reversedMembers(record.headersJson());
    if (reversed.isNull())
        return {};
    // Only the header order changes in this copy, so its hash and equality must not depend on the
    // order of header members.
    Record reordered = record;
    reordered.setHeaders(PackedJSONObject::fromCompactText(reversed));
    if (reordered.hash() != record.hash())
        return QString::fromLatin1(name) + QStringLiteral(" hash differs when its headers are reordered");
    if (!reordered.isEqual(record))
        return QString::fromLatin1(name) + QStringLiteral(" unequal to itself with its headers reordered");
    return {};
}

// Empty when both are absent or alike in every property, hash, JSON form and shown value.
QString differenceOf(const char *name, const QVModel *fast, const QVModel *reference)
{
    const QString what = QString::fromLatin1(name);
    // One reader built this record and the other did not.
    if (bool(fast) != bool(reference))
        return QStringLiteral("%1 built by %2 only").arg(what, fast ? QStringLiteral("fast") : QStringLiteral("Qt"));
    if (!fast)
        return {};
    // Headers by content below: QJsonObject compares by an order of keys that Qt 6.4 does not keep.
    QJsonObject a = fast->JSONDictionary();
    QJsonObject b = reference->JSONDictionary();
    a.remove(QStringLiteral("headers"));
    b.remove(QStringLiteral("headers"));
    if (a != b)
        return QStringLiteral("%1 fast %2 Qt %3").arg(what, compact(a), compact(b));
    // Hashes are compared over the full record, headers included.
    if (fast->hash() != reference->hash())
        return what + QStringLiteral(" hashes differ");
    const auto *device = dynamic_cast<const Device *>(fast);
    // Equality is checked for every record except a device whose uuid is null. Such a device is
    // compared only by its JSON form and hash above.
    if ((!device || !device->uuid().isNull()) && !fast->isEqual(*reference))
        return what + QStringLiteral(" unequal");
    if (const auto *displayable = dynamic_cast<const Displayable *>(fast)) {
        const auto *other = dynamic_cast<const Displayable *>(reference);
        // Compares nullness as well as bytes, because a null QByteArray and an empty one compare
        // equal.
        if (displayable->body() != other->body() || displayable->body().isNull() != other->body().isNull())
            return QStringLiteral("%1 body fast %2 Qt %3")
                .arg(
                    what, QString::fromLatin1(displayable->body().toHex()), QString::fromLatin1(other->body().toHex()));
        // Compares the headers by content first, then by the text the detail pane shows for them.
        if (!Json::sameContent(displayable->headersJson(), other->headersJson()))
            return QStringLiteral("%1 headers fast %2 Qt %3")
                .arg(what, spelled(displayable->headersJson()), spelled(other->headersJson()));
        if (shown(displayable->headersJson()) != shown(other->headersJson()))
            return QStringLiteral("%1 headers shown fast %2 Qt %3")
                .arg(what, spelled(shown(displayable->headersJson()).toUtf8()),
                    spelled(shown(other->headersJson()).toUtf8()));
    }
    // One zero, whichever reader: -0 is 0 to each.
    if (const auto *request = dynamic_cast<const Request *>(fast)) {
        const auto date = request->dateSecondsSince1970();
        // Only the fast reader's record is examined, so a -0 date from it is a failure even if the
        // Qt reader gave the same.
        if (date && *date == 0 && std::signbit(*date))
            return what + QStringLiteral(" date -0");
        if (const QString difference = orderDifference(name, *request); !difference.isEmpty())
            return difference;
    }
    if (const auto *response = dynamic_cast<const Response *>(fast)) {
        const auto *other = static_cast<const Response *>(reference);
        // Both readers must agree on whether the response has headers, since orderDifference skips
        // a response without them.
        if (response->hasHeaders() != other->hasHeaders())
            return what + QStringLiteral(" headers set on one only");
        const auto date = response->dateSecondsSince1970();
        if ((date && *date == 0 && std::signbit(*date))
            || (response->duration() == 0 && std::signbit(response->duration())))
            return what + QStringLiteral(" date or duration -0");
        if (const QString difference = orderDifference(name, *response); !difference.isEmpty())
            return difference;
    }
    return {};
}

// The headers of the record as they stand in the message, shown: what both readers must show.
QString sentHeaders(const QByteArray &text, const Reading &reading)
{
    // Only called for a reading that holds a request or a response.
    const char *kind = reading.message.request ? "request" : "response";
    const QByteArrayView json = withoutByteOrderMark(text);
    // Follows kind, then kind again, then headers, through the message text. For example,
    // {"response":{"response":{"headers":{"a":1}}}} yields {"a":1}, which is compacted before
    // printing. Anything found there that does not start with '{' is expected to show as empty
    // headers.
    const QByteArrayView headers = Json::memberValue(Json::memberValue(Json::memberValue(json, kind), kind), "headers");
    return headers.startsWith('{') ? shown(Json::compacted(headers)) : shown("{}");
}

QString differenceOf(const Reading &fast, const Reading &reference)
{
    // Checks run from the coarsest difference to the finest, and the first one found is reported:
    // kind, then log lines, then records, then image.
    if (fast.message.kind != reference.message.kind)
        return QStringLiteral("kind fast %1 Qt %2").arg(fast.message.kind).arg(reference.message.kind);
    if (fast.lines != reference.lines)
        return QStringLiteral("log fast [%1] Qt [%2]")
            .arg(fast.lines.join(QLatin1String(" | ")), reference.lines.join(QLatin1String(" | ")));
    // All three record comparisons are computed before the loop, and the first non-empty one is
    // returned, device before request before response.
    for (const QString &difference : {differenceOf("device", fast.message.device.get(), reference.message.device.get()),
             differenceOf("request", fast.message.request.get(), reference.message.request.get()),
             differenceOf("response", fast.message.response.get(), reference.message.response.get())}) {
        if (!difference.isEmpty())
            return difference;
    }
    if (fast.message.image != reference.message.image)
        return QStringLiteral("image differs");
    return {};
}

// The message as a C string literal would spell it, for the failure report.
QString spelled(const QByteArray &text)
{
    QString out;
    for (const char c : text) {
        const auto byte = uchar(c);
        // Printable ASCII other than the backslash passes through unchanged. Every other byte
        // becomes \xNN in lowercase hex (a newline becomes \x0a and a backslash \x5c), so each
        // report stays on one line.
        if (byte >= 0x20 && byte < 0x7f && c != '\\')
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(uint(byte), 2, 16, QLatin1Char('0'));
    }
    return out;
}

struct Tally
{
    // Indexed by the reference reader's message kind, so kind values must stay within 0–4.
    std::atomic<int> kinds[5] = {};
    std::atomic<int> notJson = 0;
    // Fast-path reads, summed from the change in MessageDecoder::fastReadCount across each fast
    // read.
    std::atomic<int> fast = 0;
    // Counts every failure, including those past the twenty that are kept.
    std::atomic<int> failed = 0;
    // Guards failures only; the atomic counters need no lock.
    std::mutex mutex;
    QStringList failures; // the first few
};

// Empty when both readers give the strict reader's verdict: text that is not JSON is no message, and
// a message's headers show the digits that were sent.
QString verdictDifference(const QByteArray &text, bool strict, const Reading &fast, const Reading &reference)
{
    // Text that is not strict JSON: both readers must report Nothing and log no line.
    if (!strict) {
        if (fast.message.kind != DecodedMessage::Nothing || reference.message.kind != DecodedMessage::Nothing)
            return QStringLiteral("not JSON, read as kind fast %1 Qt %2")
                .arg(fast.message.kind)
                .arg(reference.message.kind);
        if (!fast.lines.isEmpty() || !reference.lines.isEmpty())
            return QStringLiteral("not JSON, logged");
        return {};
    }
    // Strict JSON: for each reader that built a request or response, the headers it kept must show
    // the same as the headers found in the sent text.
    for (const Reading *reading : {&fast, &reference}) {
        const Displayable *record = reading->message.request
            ? static_cast<const Displayable *>(reading->message.request.get())
            : reading->message.response.get();
        if (!record)
            continue;
        const QString sent = sentHeaders(text, *reading);
        const QString kept = shown(record->headersJson());
        if (kept != sent)
            return QStringLiteral("%1 headers shown %2, sent %3")
                .arg(reading == &fast ? QStringLiteral("fast") : QStringLiteral("Qt"), spelled(kept.toUtf8()),
                    spelled(sent.toUtf8()));
    }
    return {};
}

void check(quint64 seed, Tally &tally)
{
    // A new Generator per seed, so a message depends only on its seed and not on the thread or the
    // order of checks.
    const QByteArray text = Generator(seed).message();
    const quint64 fastBefore = MessageDecoder::fastReadCount();
    const Reading fast = readFast(text);
    tally.fast += int(MessageDecoder::fastReadCount() - fastBefore);
    const Reading reference = readWithQt(text);
    // Messages are tallied by the Qt reader's kind.
    ++tally.kinds[reference.message.kind];
    // Json::isStrict judges the text with one leading byte-order mark removed, as the readers are
    // expected to.
    const bool strict = Json::isStrict(withoutByteOrderMark(text));
    if (!strict)
        ++tally.notJson;
    // The verdict against strict JSON comes first, and the readers are compared with each other
    // only when it holds.
    QString difference = verdictDifference(text, strict, fast, reference);
    if (difference.isEmpty())
        difference = differenceOf(fast, reference);
    if (difference.isEmpty())
        return;
    ++tally.failed;
    // The first twenty failures to take the lock are kept, so which ones appear can vary with
    // thread timing.
    std::lock_guard lock(tally.mutex);
    if (tally.failures.size() < 20)
        tally.failures << QStringLiteral("seed %1: %2\n    message: %3").arg(seed).arg(difference, spelled(text));
}

// Each failure on a line of its own, which a test message would cut short.
bool report(const Tally &tally)
{
    // tally.failed counts all failures, so the result reflects every one of them even though only
    // twenty are printed.
    for (const QString &failure : tally.failures)
        qWarning().noquote() << failure;
    return tally.failed == 0;
}

} // namespace

// Qt Test runs initTestCase before the test and cleanupTestCase after it.
class TestGeneratedMessages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void bothReadersGiveOneAnswer();
};

void TestGeneratedMessages::initTestCase()
{
    // The observer may run on any thread. It keeps only system-log lines, and only on a thread
    // whose t_lines is set, which happens inside readFast and readWithQt.
    Log::setObserver([](LogChannel channel, const QString &line) {
        if (channel == LogChannel::SystemLog && t_lines)
            t_lines->append(line);
    });
}

void TestGeneratedMessages::cleanupTestCase()
{
    // An empty function removes the observer.
    Log::setObserver({});
}

// Both readers give the strict JSON reader's verdict on every message (text that is not JSON is no
// message; headers show the digits sent), and agree with each other: the same kind, records equal in
// every property whatever the order of their header members, and the same log lines.
void TestGeneratedMessages::bothReadersGiveOneAnswer()
{
    Tally tally;
    bool one = false;
    // A TARVEX_SEED that parses as an integer runs only that one message; failure reports print
    // the seed for this purpose.
    const quint64 onlySeed = qEnvironmentVariable("TARVEX_SEED").toULongLong(&one);
    if (one) {
        check(onlySeed, tally);
        QVERIFY(report(tally));
        return;
    }
    bool counted = false;
    int count = qEnvironmentVariableIntValue("TARVEX_GENERATED_MESSAGES", &counted);
    if (!counted)
        count = DefaultCount;

    // Between one and four threads; when hardware_concurrency reports 0, the clamp raises it to 1.
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
    std::atomic<int> nextRun = 0;
    // Runs of 500 messages, rounded up: 100000 messages give 200 runs, and 20001 give 41, the last
    // holding only message 20000.
    const int runs = (count + MessagesPerThread - 1) / MessagesPerThread;
    // Threads start in batches, and each batch is joined before the next starts, so every run
    // begins on a new thread; nextRun hands each thread one run index.
    for (int started = 0; started < runs; started += threads) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads && started + t < runs; ++t) {
            workers.emplace_back([&] {
                const int run = nextRun++;
                const int end = std::min(count, (run + 1) * MessagesPerThread);
                // The seed is i + 1, so a full pass checks seeds 1 through count.
                for (int i = run * MessagesPerThread; i < end; ++i)
                    check(quint64(i) + 1, tally);
            });
        }
        for (std::thread &worker : workers)
            worker.join();
    }

    // The kind totals follow the Qt reader, while the fast-path count follows MessageDecoder's
    // counter.
    qInfo("%d messages: %d requests, %d responses, %d heartbeats, %d images, %d dropped or of no kind (%d not "
          "JSON); %d read by the fast path",
        count, tally.kinds[DecodedMessage::RequestMessage].load(), tally.kinds[DecodedMessage::ResponseMessage].load(),
        tally.kinds[DecodedMessage::HeartbeatMessage].load(), tally.kinds[DecodedMessage::ImageMessage].load(),
        tally.kinds[DecodedMessage::Nothing].load(), tally.notJson.load(), tally.fast.load());
    // Fails when any message was read differently, printing each kept failure on its own line
    // first.
    QVERIFY2(report(tally), qPrintable(QStringLiteral("%1 messages read differently").arg(tally.failed.load())));
}

// A Q_OBJECT class declared in a .cpp file needs its moc output included at the end, as the next
// line does.
TARVEX_TEST_GUILESS_MAIN(TestGeneratedMessages)
#include "tst_generatedmessages.moc"
