/*
 * Checks with Qt Test how the capture records Request, Response and Device are built from JSON
 * dictionaries, compared, hashed and written back. It also checks that the fast message reader
 * gives the same decoded messages and log lines as the Qt-based reference reader. Each data
 * function fills rows that QFETCH hands to the test slot of the same name. The helpers in the
 * anonymous namespace serve those slots: parse turns literal text into a QJsonValue, LogCapture
 * collects system-log lines while it exists, readFast pads text the way the device link does, and
 * compareRecords checks that two readers' records agree. Sample, BadTable and EitherForm are small
 * models that drive the model layer directly, and ObjectSpellings generates pairs of equivalent
 * JSON texts for the hashing test.
 */
#include "capture/Constants.h"
#include "capture/JSONReading.h"
#include "capture/MessageDecoder.h"
#include "capture/Records.h"
#include "platform/Log.h"
#include "platform/json/JsonHighlighter.h"
#include "platform/json/JsonReader.h"
#include "tests/support/TestMain.h"

#include <QJsonDocument>
#include <QMutex>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <thread>

using namespace tarvex;

namespace {

// Returns an object or an array for document text. Any other text is wrapped in brackets, so a
// scalar such as 5 or null comes back as that value. Text that is no JSON at all gives an empty
// array there, and its at(0) is an Undefined value.
QJsonValue parse(const char *text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text));
    if (doc.isObject())
        return doc.object();
    if (doc.isArray())
        return doc.array();
    // Scalars are not documents; wrap and unwrap them.
    return QJsonDocument::fromJson("[" + QByteArray(text) + "]").array().at(0);
}

// Collects system-log lines while alive.
class LogCapture
{
public:
    // Installs a logging observer that keeps only SystemLog lines and drops lines of other
    // channels. The lambda captures this, so the capture must not end while logging can still call
    // it. The tests that need two captures open them in separate scopes, one after the other.
    LogCapture()
    {
        Log::setObserver([this](LogChannel channel, const QString &line) {
            if (channel == LogChannel::SystemLog) {
                // The lock guards m_lines because the observer may run on whatever thread logs,
                // while lines() is read on the test thread.
                QMutexLocker lock(&m_mutex);
                m_lines << line;
            }
        });
    }
    // Clearing the observer here keeps the logger from calling the lambda, and the this it holds,
    // after the object is gone.
    ~LogCapture() { Log::setObserver({}); }
    // Returns a copy taken under the lock, so lines logged later do not change a list the test is
    // checking.
    QStringList lines()
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    QMutex m_mutex;
    QStringList m_lines;
};

// Picks the record class by name. "Request" and "Response" build those classes, and every other
// name, "Device" included, builds a Device. The error pointer is passed to the builder as given.
std::shared_ptr<QVModel> buildByName(const QString &cls, const QJsonValue &input, QString *error = nullptr)
{
    if (cls == QLatin1String("Request"))
        return Request::modelWithJSONDictionary(input, error);
    if (cls == QLatin1String("Response"))
        return Response::modelWithJSONDictionary(input, error);
    return Device::modelWithJSONDictionary(input, error);
}

// A record with every kind of property the model layer knows, to exercise the automatic transforms.
class Sample : public Model<Sample>
{
public:
    static QString className() { return QStringLiteral("Sample"); }
    // Binds one property of each kind to a member. The owner entry carries a factory for the
    // Device model class, so its nested dictionary is built as a Device. The items and children
    // lists get their element classes from the two functions below.
    static QList<PropertySpec> declaredProperties()
    {
        using T = PropertyType;
        return {
            bindProperty(QStringLiteral("flag"), T::Boolean, &Sample::m_flag),
            bindProperty(QStringLiteral("link"), T::Url, &Sample::m_link),
            bindProperty(
                QStringLiteral("owner"), T::Record, &Sample::m_owner, [] { return &Device::staticModelClass(); }),
            bindProperty(QStringLiteral("items"), T::RecordArray, &Sample::m_items),
            bindProperty(QStringLiteral("children"), T::RecordArray, &Sample::m_children),
            bindProperty(QStringLiteral("secret"), T::String, &Sample::m_secret),
            bindProperty(QStringLiteral("count"), T::SignedInteger, &Sample::m_count),
        };
    }
    static QVariantHash propertyJSONKeys()
    {
        // Maps secret to the null marker, which automaticTransforms shows keeps it out of both
        // reading and writing. Reads count from the nested key path meta.count instead of a
        // top-level count key.
        return {{QStringLiteral("secret"), nullKeyMarker()}, {QStringLiteral("count"), QStringLiteral("meta.count")}};
    }
    static QHash<QString, const ModelClass *(*)()> propertyCollectionItemClasses()
    {
        // Gives items its element class through this table, while children gets its class from
        // collectionItemClassForKey, so both ways of naming an element class are exercised.
        return {{QStringLiteral("items"), [] { return &Device::staticModelClass(); }}};
    }
    static const ModelClass *collectionItemClassForKey(const QString &name)
    {
        // Makes children a list of Sample records, so a child may hold children of its own. Every
        // other key has no element class.
        return name == QLatin1String("children") ? &Sample::staticModelClass() : nullptr;
    }

    bool m_flag = false;
    // std::optional tells an absent link or list from an empty one. automaticTransforms checks
    // that a value of the wrong kind leaves them as empty optionals.
    std::optional<QUrl> m_link;
    ModelPtr m_owner;
    std::optional<ModelList> m_items;
    std::optional<ModelList> m_children;
    QString m_secret;
    qint64 m_count = 0;
};

// A key table naming a property that does not exist.
class BadTable : public Model<BadTable>
{
public:
    static QString className() { return QStringLiteral("BadTable"); }
    static QList<PropertySpec> declaredProperties()
    {
        return {bindProperty(QStringLiteral("name"), PropertyType::String, &BadTable::m_name)};
    }
    // Names the property nothing, which declaredProperties does not declare.
    // inconsistentKeyTableFailsEveryBuild shows that every build of this class then fails, even
    // from an empty dictionary.
    static QVariantHash propertyJSONKeys() { return {{QStringLiteral("nothing"), QStringLiteral("x")}}; }
    QString m_name;
};

// A record whose one dictionary is kept in whichever form it is given: packed or a plain QJsonObject.
class EitherForm : public Model<EitherForm>
{
public:
    static QString className() { return QStringLiteral("EitherForm"); }
    // Declares the one property by hand rather than with bindProperty, so the getter and setter
    // pass the stored QVariant through unchanged. Whatever type it holds, PackedJSONObject or
    // QJsonObject, is what equality and hashing then see.
    static QList<PropertySpec> declaredProperties()
    {
        PropertySpec spec;
        spec.name = QStringLiteral("headers");
        spec.type = PropertyType::Dictionary;
        spec.get = [](const QVModel &record) { return static_cast<const EitherForm &>(record).m_headers; };
        spec.set = [](QVModel &record, const QVariant &value) { static_cast<EitherForm &>(record).m_headers = value; };
        return {spec};
    }
    // Sets the member directly, with no JSON build, so the variant keeps exactly the type it was
    // given.
    static std::shared_ptr<EitherForm> holding(const QVariant &headers)
    {
        auto record = std::make_shared<EitherForm>();
        record->m_headers = headers;
        return record;
    }
    QVariant m_headers;
};

// JSON objects of one content in two spellings: members in another order, numbers written otherwise
// (2, 2.0, 20e-1; 0 and -0.0), strings raw or escaped, nested arrays and objects.
class ObjectSpellings
{
public:
    // Seeds the Mersenne Twister, so one seed always gives the same sequence of pairs and a
    // failure can be replayed.
    explicit ObjectSpellings(quint32 seed)
        : m_random(seed)
    { }

    // Draws one random object tree and writes it twice: first with the plain spellings in member
    // order, then with the other spellings and every object's members reversed. Both texts hold
    // the same content.
    std::pair<QByteArray, QByteArray> next()
    {
        Value value = object(0);
        return {write(value, false), write(value, true)};
    }

private:
    struct Value
    {
        enum Kind { Null, True, False, Number, String, Array, Object } kind = Null;
        int number = 0; // a Number: tenths, so that some have a fraction
        int string = 0; // a String: which of the strings below
        std::vector<Value> items; // an Array's values, an Object's member values
        std::vector<int> keys; // an Object's member keys: which of the strings below
    };

    static constexpr int BeyondTheBmp = 4; // the entry below of a character beyond the BMP

    // The list is a function-local static, built on the first call and shared by every instance.
    static const std::vector<std::pair<const char *, const char *>> &strings()
    {
        // Each string raw and as another spelling of the same text.
        static const std::vector<std::pair<const char *, const char *>> list {{"a", "\\u0061"}, {"", ""},
            {"Content-Type", "Content-Typ\\u0065"}, {"caf\xc3\xa9", "caf\\u00e9"},
            {"\xf0\x9f\x98\x80", "\\ud83d\\ude00"}, {"tab\\tnew\\nline", "tab\\u0009new\\u000aline"},
            {"quote\\\"", "quote\\u0022"}, {"\xef\xbb\xbf", "\\ufeff"}, {"/", "\\/"}, {"x-request-id", "x-request-id"}};
        return list;
    }

    // Returns a value from 0 to n-1 by taking the generator's output modulo n, so n must not be
    // zero.
    quint32 below(quint32 n) { return m_random() % n; }

    // Builds an object whose keys are all distinct. It shuffles the nine usable string indices and
    // takes the first count of them. The top level has 0 to 5 members and deeper objects have 0 to
    // 3, so nine keys are always enough.
    Value object(int depth)
    {
        Value value;
        value.kind = Value::Object;
        // Not the one beyond the BMP: Qt 6.4 orders the keys of a parsed object by the order in which
        // it met them when they mix Latin-1, U+E000 to U+FFFF and characters beyond the BMP, and then
        // finds two such objects of one content unequal.
        std::vector<int> keys(strings().size());
        std::iota(keys.begin(), keys.end(), 0);
        keys.erase(std::remove(keys.begin(), keys.end(), BeyondTheBmp), keys.end());
        std::shuffle(keys.begin(), keys.end(), m_random);
        const quint32 count = below(depth == 0 ? 6 : 4);
        for (quint32 i = 0; i < count; ++i) {
            value.keys.push_back(keys[i]);
            // Each member value is drawn one level deeper, and that depth is what ends the nesting
            // in any.
            value.items.push_back(any(depth + 1));
        }
        return value;
    }

    // Picks a kind by a draw from 0 to 6 while depth is below 3, and from 0 to 4 from depth 3 on.
    // Arrays (5) and objects (6) therefore appear only in the first levels, which keeps the tree
    // finite. Strings take two outcomes, 3 and 4, so they come up twice as often as each other
    // kind.
    Value any(int depth)
    {
        Value value;
        switch (below(depth < 3 ? 7 : 5)) {
        case 0:
            value.kind = Value::Null;
            break;
        case 1:
            value.kind = below(2) ? Value::True : Value::False;
            break;
        case 2:
            value.kind = Value::Number;
            // Draws tenths from -20 to 20, that is, values from -2.0 to 2.0.
            value.number = int(below(41)) - 20;
            break;
        case 3:
        case 4:
            value.kind = Value::String;
            value.string = int(below(quint32(strings().size())));
            break;
        case 5:
            value.kind = Value::Array;
            // An array gets 0 to 3 elements, each drawn one level deeper.
            for (quint32 i = below(4); i > 0; --i)
                value.items.push_back(any(depth + 1));
            break;
        default:
            // An object keeps the current depth, because object itself draws its members one level
            // deeper.
            return object(depth);
        }
        return value;
    }

    // Writes a number held in tenths, either plainly or in another spelling of the same value. For
    // 0 the plain form is 0 and the other is -0.0 or 0e5. For 20 it is 2 against 2.0 or 20e-1, for
    // 25 it is 2.5 against 25E-1, and for -5 it is -0.5 against -5E-1.
    QByteArray number(int tenths, bool other)
    {
        if (tenths == 0)
            return other ? QByteArray(below(2) ? "-0.0" : "0e5") : QByteArray("0");
        // A negative multiple of ten also leaves remainder 0, so -20 takes this branch and writes
        // -2, -2.0 or -20e-1.
        if (tenths % 10 == 0) {
            const QByteArray whole = QByteArray::number(tenths / 10);
            return other ? QByteArray(whole + (below(2) ? ".0" : "0e-1")) : whole;
        }
        // The 'f' format with one decimal writes the value exactly, since it is a whole number of
        // tenths.
        const QByteArray decimal = QByteArray::number(tenths / 10.0, 'f', 1);
        return other ? QByteArray(QByteArray::number(tenths) + "E-1") : decimal;
    }

    // Writes the plain form when other is false and the second spellings otherwise. In the other
    // form, objects are written with their members reversed, because member order is no part of an
    // object's content. Arrays keep their order, because theirs is.
    QByteArray write(const Value &value, bool other)
    {
        // Looks up one of the strings by index and quotes it. The entries are already JSON string
        // contents, escapes included, so they are inserted as they stand.
        auto text = [&](int string) -> QByteArray {
            const auto &spellings = strings()[size_t(string)];
            return '"' + QByteArray(other ? spellings.second : spellings.first) + '"';
        };
        switch (value.kind) {
        case Value::Null:
            return "null";
        case Value::True:
            return "true";
        case Value::False:
            return "false";
        case Value::Number:
            return number(value.number, other);
        case Value::String:
            return text(value.string);
        case Value::Array: {
            QByteArray out = "[";
            for (size_t i = 0; i < value.items.size(); ++i)
                out += (i ? "," : "") + write(value.items[i], other);
            return out + ']';
        }
        case Value::Object: {
            QByteArray out = "{";
            for (size_t i = 0; i < value.items.size(); ++i) {
                // Walks the members back to front in the other form: keys a, b, c are written c,
                // b, a, and each key stays with its own value.
                const size_t at = other ? value.items.size() - 1 - i : i;
                out += (i ? "," : "") + text(value.keys[at]) + ':' + write(value.items[at], other);
            }
            return out + '}';
        }
        }
        return {};
    }

    // One generator drives both the tree and the choice among other spellings, so the sequence of
    // pairs depends only on the seed.
    std::mt19937 m_random;
};

// The message as the device link hands it to the fast reader: followed by the parser's padding.
DecodedMessage readFast(const QByteArray &text)
{
    // Copies the text and appends padding() zero bytes but passes the unpadded length. The reader
    // sees only the message, and any read past its end stays inside the buffer.
    QByteArray padded = text;
    padded.append(QByteArray(MessageDecoder::padding(), '\0'));
    return MessageDecoder::read(padded.constData(), text.size());
}

// Both absent, or equal in every property, hash and JSON form.
void compareRecords(const QVModel *fast, const QVModel *reference)
{
    // One reader giving a record where the other gives none fails here. Both giving none counts as
    // agreement.
    QCOMPARE(bool(fast), bool(reference));
    if (!fast)
        return;
    QCOMPARE(fast->JSONDictionary(), reference->JSONDictionary());
    QCOMPARE(fast->hash(), reference->hash());
    // Devices skip isEqual because a device without uuid equals only itself, and the two readers
    // build separate records. Their JSON form and hash must still match.
    if (!dynamic_cast<const Device *>(fast))
        QVERIFY(fast->isEqual(*reference));
    if (const auto *displayable = dynamic_cast<const Displayable *>(fast)) {
        const auto *other = dynamic_cast<const Displayable *>(reference);
        QCOMPARE(displayable->body(), other->body());
        // Null-ness is compared on its own because QByteArray equality treats a null array and an
        // empty one alike, while no body and an empty body are different records here.
        QCOMPARE(displayable->body().isNull(), other->body().isNull());
        QCOMPARE(displayable->headers(), other->headers());
    }
}

} // namespace

// Each slot that has a _data twin runs once for every row that twin adds.
class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void build_data();
    void build();
    void emptyStringIsSetAndNullIsUnset();
    void inputsThatAreNotDictionaries_data();
    void inputsThatAreNotDictionaries();
    void failureLogLinesKeepTrafficOut();
    void largeAndDeepInputs();
    void equalityAndHash();
    void deviceEqualityNeedsUuid();
    void arrayOfModelSkipsFailures();
    void updateReplacesOnlyTableProperties();
    void classOperations();
    void automaticTransforms();
    void inconsistentKeyTableFailsEveryBuild();
    void jsonDictionaryRoundTrip();
    void fastReaderAgreesWithReference_data();
    void fastReaderAgreesWithReference();
    void bothReadersKeepWhatWasSent_data();
    void bothReadersKeepWhatWasSent();
    void emptyMethodIsSetOnAFreshDecodingThread();
    void repeatedDeviceBytesShareARecord();
    void packedAndPlainDictionariesHashAlike();
    void textThatIsNotJsonIsNoMessage_data();
    void textThatIsNotJsonIsNoMessage();
    void headersShowTheDigitsSent_data();
    void headersShowTheDigitsSent();
    void zeroHasNoSign();
    void headersEqualWhateverTheirKeyOrder();
    void usualMessagesTakeTheFastPath_data();
    void usualMessagesTakeTheFastPath();
};

// Each row names the record class, the input text, whether the build must succeed, the key values
// its JSONDictionary must hold, and the start of the one log line expected. A row left at the
// defaults "{}" and "" checks no values and expects no log line at all.
void TestRecords::build_data()
{
    QTest::addColumn<QString>("cls");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("builds");
    QTest::addColumn<QByteArray>("expected"); // keys of JSONDictionary() that must match
    QTest::addColumn<QString>("logLine"); // the start of the one system-log line, if any

    auto row = [](const char *name, const char *cls, const char *input, bool builds, const char *expected = "{}",
                   const char *log = "") {
        QTest::newRow(name) << QString::fromLatin1(cls) << QByteArray(input) << builds << QByteArray(expected)
                            << QString::fromLatin1(log);
    };
    // setKey starts the line for a value a property cannot take. datePath is only the shared
    // opening, which the line for a failed date path also has, as failureLogLinesKeepTrafficOut
    // shows in full.
    const char *setKey = "*** Caught exception setting key \"";
    const char *datePath = "*** Caught exception ";

    // An empty dictionary builds with everything unset. A request's headers then read as an empty
    // object and a response's as null.
    row("request: empty object", "Request", "{}", true,
        R"({"uuid":null,"method":null,"path":null,"body":null,"headers":{},"date":null})");
    row("response: empty object", "Response", "{}", true,
        R"({"status_code":0,"duration":0,"headers":null,"error_message":null,"date":null})");
    row("device: empty object", "Device", "{}", true, R"({"uuid":null,"system_name":null})");
    row("request: all fields", "Request",
        R"({"uuid":"u1","method":"GET","path":"https://x/y?q=1","body":"aGk=","headers":{"A":"b"},"date":10.5,"extra":1})",
        true, R"({"uuid":"u1","method":"GET","path":"https://x/y?q=1","body":"aGk=","headers":{"A":"b"},"date":10.5})");
    // Response does not read camel-case keys, because its key table maps these properties to
    // snake-case names, so the values stay at their defaults.
    row("response: camel-case keys ignored", "Response", R"({"statusCode":200,"errorMessage":"e"})", true,
        R"({"status_code":0,"error_message":null})");
    row("response: snake-case keys read", "Response", R"({"status_code":201,"error_message":"e"})", true,
        R"({"status_code":201,"error_message":"e"})");
    row("device: table keys", "Device",
        R"({"uuid":"d","system_name":"iOS","system_version":"17","bundle_name":"App","bundle_identifier":"a.b","framework_version":"2.0.0","systemName":"no"})",
        true,
        R"({"uuid":"d","system_name":"iOS","system_version":"17","bundle_name":"App","bundle_identifier":"a.b","framework_version":"2.0.0"})");

    // Numbers.
    row("status_code: fraction truncates", "Response", R"({"status_code":404.9})", true, R"({"status_code":404})");
    // Fractions truncate toward zero on both sides: 404.9 gives 404 and -7.9 gives -7, not -8.
    row("status_code: negative fraction", "Response", R"({"status_code":-7.9})", true, R"({"status_code":-7})");
    // Strings are read as their leading digits after any spaces: "  42abc" gives 42, "abc" gives
    // 0, and a run of digits too large saturates at the largest qint64.
    row("status_code: string", "Response", R"({"status_code":"200"})", true, R"({"status_code":200})");
    row("status_code: string with space and tail", "Response", R"({"status_code":"  42abc"})", true,
        R"({"status_code":42})");
    row("status_code: string without digits", "Response", R"({"status_code":"abc"})", true, R"({"status_code":0})");
    row("status_code: string beyond range saturates", "Response", R"({"status_code":"99999999999999999999"})", true,
        R"({"status_code":9223372036854775807})");
    // Booleans read as 1 and 0.
    row("status_code: true", "Response", R"({"status_code":true})", true, R"({"status_code":1})");
    row("status_code: false", "Response", R"({"status_code":false})", true, R"({"status_code":0})");
    row("status_code: marker -100", "Response", R"({"status_code":-100})", true, R"({"status_code":-100})");
    // Null, array and object values cannot be set on the integer property, so each fails with a
    // setKey log line.
    row("status_code: null fails", "Response", R"({"status_code":null})", false, "{}", setKey);
    row("status_code: array fails", "Response", R"({"status_code":[]})", false, "{}", setKey);
    row("status_code: object fails", "Response", R"({"status_code":{}})", false, "{}", setKey);
    // Out-of-range numbers clamp to the qint64 limits instead of wrapping: 1e19 gives
    // 9223372036854775807 and -1e300 gives -9223372036854775808.
    row("status_code: beyond 64 bits saturates", "Response", R"({"status_code":1e19})", true,
        R"({"status_code":9223372036854775807})");
    row("status_code: below 64 bits saturates", "Response", R"({"status_code":-1e300})", true,
        R"({"status_code":-9223372036854775808})");
    row("status_code: the largest integer", "Response", R"({"status_code":9223372036854775807})", true,
        R"({"status_code":9223372036854775807})");
    row("duration: number", "Response", R"({"duration":0.25})", true, R"({"duration":0.25})");
    // Duration strings are read as decimal text with sign, point and exponent, stopping at the
    // first other character: "2.5e1s" reads 25 and " +.5e3ms" reads 500.
    row("duration: string with exponent", "Response", R"({"duration":"2.5e1s"})", true, R"({"duration":25})");
    row("duration: forms of decimal text", "Response", R"({"duration":" +.5e3ms"})", true, R"({"duration":500})");
    row("duration: trailing point", "Response", R"({"duration":"1."})", true, R"({"duration":1})");
    row("status_code: signed text", "Response", R"({"status_code":"-3abc"})", true, R"({"status_code":-3})");
    row("duration: false", "Response", R"({"duration":false})", true, R"({"duration":0})");
    row("duration: null fails", "Response", R"({"duration":null})", false, "{}", setKey);
    row("duration: array fails", "Response", R"({"duration":[1]})", false, "{}", setKey);
    row("duration: object fails", "Response", R"({"duration":{"a":1}})", false, "{}", setKey);

    // Dates.
    row("date: null is the epoch", "Request", R"({"date":null})", true, R"({"date":0})");
    row("date: absent is unset", "Request", R"({"uuid":"x"})", true, R"({"date":null})");
    row("date: digits with fraction", "Request", R"({"date":"1700000000.25"})", true, R"({"date":1700000000.25})");
    row("date: string with space", "Response", R"({"date":" 12x"})", true, R"({"date":12})");
    row("date: true", "Request", R"({"date":true})", true, R"({"date":1})");
    row("date: negative", "Request", R"({"date":-86400})", true, R"({"date":-86400})");
    row("date: array fails", "Request", R"({"date":[]})", false, "{}", datePath);
    row("date: object fails", "Response", R"({"date":{}})", false, "{}", datePath);
    // Dates clamp at plus or minus 9223372036854774 seconds, whether given as a number or as huge
    // text. 9.2e15 lies inside that range and is kept.
    row("date: beyond the range of an instant saturates", "Request", R"({"date":1e300})", true,
        R"({"date":9223372036854774})");
    row("date: before the range of an instant saturates", "Response", R"({"date":-9.3e15})", true,
        R"({"date":-9223372036854774})");
    row("date: huge string saturates", "Request", R"({"date":"1e999"})", true, R"({"date":9223372036854774})");
    row("date: within the range of an instant", "Request", R"({"date":9.2e15})", true, R"({"date":9.2e15})");
    // With both a bad date and a null status code, only the date's line is logged, so the date is
    // read first and its failure ends the build.
    row("date failure comes before a number failure", "Response", R"({"date":[],"status_code":null})", false, "{}",
        datePath);

    // Strings and dictionaries given another kind.
    row("uuid: null is unset", "Request", R"({"uuid":null})", true, R"({"uuid":null})");
    row("uuid: number fails", "Request", R"({"uuid":5})", false);
    row("method: boolean fails", "Request", R"({"method":true})", false);
    row("path: array fails", "Request", R"({"path":[]})", false);
    row("body: object fails", "Request", R"({"body":{}})", false);
    row("headers: string fails", "Request", R"({"headers":"x"})", false);
    row("headers: array fails", "Response", R"({"headers":[]})", false);
    row("headers: number fails", "Response", R"({"headers":3})", false);
    row("headers: boolean fails", "Request", R"({"headers":false})", false);
    // The same null gives different results by class: unset headers on a Response, an empty object
    // on a Request.
    row("headers: null on a response is unset", "Response", R"({"headers":null})", true, R"({"headers":null})");
    row("headers: null on a request reads empty", "Request", R"({"headers":null})", true, R"({"headers":{}})");
    row("error_message: number fails", "Response", R"({"error_message":1})", false);
    row("device name: number fails", "Device", R"({"name":1})", false);
    row("device framework_version: object fails", "Device", R"({"framework_version":{}})", false);
    row("device uuid: array fails", "Device", R"({"uuid":["a"]})", false);
}

void TestRecords::build()
{
    QFETCH(QString, cls);
    QFETCH(QByteArray, input);
    QFETCH(bool, builds);
    QFETCH(QByteArray, expected);
    QFETCH(QString, logLine);

    // The capture starts before the build, so every line the build logs is seen.
    LogCapture log;
    QString error;
    const auto record = buildByName(cls, parse(input.constData()), &error);
    // A record comes back exactly when builds is true, and the error text is filled exactly when
    // it is not.
    QCOMPARE(bool(record), builds);
    QCOMPARE(error.isEmpty(), builds);
    const QStringList lines = log.lines();
    // Without an expected prefix, no line may be logged at all. Otherwise exactly one line must be
    // logged, and it must start with the prefix.
    if (logLine.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    } else {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(logLine), qPrintable(lines.first()));
    }
    if (!record)
        return;
    // Only the keys listed in expected are checked, each for presence and value. The dictionary's
    // other keys may hold anything.
    const QJsonObject actual = record->JSONDictionary();
    const QJsonObject want = QJsonDocument::fromJson(expected).object();
    for (auto it = want.constBegin(); it != want.constEnd(); ++it) {
        QVERIFY2(actual.contains(it.key()), qPrintable(it.key()));
        QCOMPARE(actual.value(it.key()), it.value());
    }
}

void TestRecords::emptyStringIsSetAndNullIsUnset()
{
    // An empty string sets uuid and body to empty values that are not null, while null leaves
    // method null. The absent date leaves hasDate false and the QDateTime invalid.
    const auto request = Request::modelWithJSONDictionary(parse(R"({"uuid":"","method":null,"body":""})"));
    QVERIFY(request);
    QVERIFY(!request->uuid().isNull());
    QVERIFY(request->uuid().isEmpty());
    QVERIFY(request->method().isNull());
    QVERIFY(request->hasBody());
    QVERIFY(request->body().isEmpty());
    QVERIFY(!request->hasDate());
    QVERIFY(!request->date().isValid());

    const auto dated = Request::modelWithJSONDictionary(parse(R"({"date":1.5})"));
    // 1.5 seconds become 1500 milliseconds after the epoch, in UTC.
    QCOMPARE(dated->date(), QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC));
    QCOMPARE(dated->date().timeSpec(), Qt::UTC);

    const auto response = Response::modelWithJSONDictionary(parse(R"({"headers":{"X":"1"}})"));
    QVERIFY(response->hasHeaders());
    QCOMPARE(response->headers().value(QStringLiteral("X")).toString(), QStringLiteral("1"));
    // A response built from an empty dictionary has no headers, and its status is the
    // FailedRequestStatusCode constant.
    const auto bare = Response::modelWithJSONDictionary(parse("{}"));
    QVERIFY(!bare->hasHeaders());
    QVERIFY(bare->headers().isEmpty());
    QCOMPARE(bare->statusCode(), FailedRequestStatusCode);
}

// Each row is valid JSON that is not an object, so no record class may build from it.
void TestRecords::inputsThatAreNotDictionaries_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("array") << QByteArray("[{}]");
    QTest::newRow("string") << QByteArray("\"{}\"");
    QTest::newRow("number") << QByteArray("5");
    QTest::newRow("null") << QByteArray("null");
    QTest::newRow("boolean") << QByteArray("true");
}

void TestRecords::inputsThatAreNotDictionaries()
{
    QFETCH(QByteArray, input);
    const QJsonValue value = parse(input.constData());
    QString error;
    // Only the Request call passes an error string, and that string must come back filled.
    QVERIFY(!Request::modelWithJSONDictionary(value, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!Response::modelWithJSONDictionary(value));
    QVERIFY(!Device::modelWithJSONDictionary(value));
    // An Undefined value, which parse gives for text that is no JSON, is refused too.
    QVERIFY(!Device::modelWithJSONDictionary(QJsonValue(QJsonValue::Undefined)));
    // A failed update must leave the existing record as it was.
    Request existing;
    existing.setUuid(QStringLiteral("keep"));
    QVERIFY(!existing.updateWithJSONDictionary(value));
    QCOMPARE(existing.uuid(), QStringLiteral("keep"));
}

// Builds two failing records whose inputs hold a header value and a body that must never reach the
// log.
void TestRecords::failureLogLinesKeepTrafficOut()
{
    LogCapture log;
    QVERIFY(!Request::modelWithJSONDictionary(
        parse(R"({"date":[1],"headers":{"Authorization":"Bearer SECRET"},"body":"U0VDUkVU"})")));
    QVERIFY(!Response::modelWithJSONDictionary(parse(R"({"status_code":null,"body":"U0VDUkVU"})")));
    const QStringList lines = log.lines();
    QCOMPARE(lines.size(), 2);
    // The date line names the key path and prints the input dictionary, with the headers object
    // shown only as "<object>".
    QVERIFY(lines.at(0).startsWith(QLatin1String("*** Caught exception ")));
    QVERIFY(lines.at(0).contains(QLatin1String(" parsing JSON key path \"date\" from: {")));
    QVERIFY(lines.at(0).contains(QLatin1String("\"headers\":\"<object>\"")));
    // The second line names the property statusCode rather than the JSON key status_code.
    QVERIFY(lines.at(1).startsWith(QLatin1String("*** Caught exception setting key \"statusCode\" : ")));
    // Neither the body text nor the header value's text may appear anywhere in either line.
    for (const QString &line : lines) {
        QVERIFY2(
            !line.contains(QLatin1String("SECRET")) && !line.contains(QLatin1String("U0VDUkVU")), qPrintable(line));
    }
}

void TestRecords::largeAndDeepInputs()
{
    // An 8 MB body and headers nested 400 levels deep build, compare and hash without trouble.
    const QByteArray body(8 * 1024 * 1024, 'A');
    // Wraps the leaf 400 times from the inside out, so the object built last is the outermost.
    QJsonValue deep = QStringLiteral("leaf");
    for (int i = 0; i < 400; ++i)
        deep = QJsonObject {{QStringLiteral("n"), deep}};
    const QJsonObject input {{QStringLiteral("body"), QString::fromLatin1(body)}, {QStringLiteral("headers"), deep},
        {QStringLiteral("uuid"), QString(100000, QLatin1Char('u'))}};
    const auto a = Request::modelWithJSONDictionary(input);
    const auto b = Request::modelWithJSONDictionary(input);
    // Two separate builds of the same input must be equal and hash alike.
    QVERIFY(a && b);
    QCOMPARE(a->body(), body);
    QCOMPARE(QJsonValue(a->headers()), deep);
    QVERIFY(a->isEqual(*b));
    QCOMPARE(a->hash(), b->hash());
}

void TestRecords::equalityAndHash()
{
    // The shared dictionary that each later case changes in one place.
    const QJsonObject dict
        = parse(R"({"uuid":"u","method":"POST","path":"p","body":"Yg==","headers":{"A":"1","N":2},"date":100})")
              .toObject();
    const auto a = Request::modelWithJSONDictionary(dict);
    const auto b = Request::modelWithJSONDictionary(dict);
    QVERIFY(a->isEqual(*b));
    QVERIFY(*a == *b);
    QCOMPARE(a->hash(), b->hash());
    QVERIFY(a->isEqual(static_cast<const Displayable &>(*b)));

    QJsonObject otherHeader = dict;
    otherHeader[QStringLiteral("headers")]
        = QJsonObject {{QStringLiteral("A"), QStringLiteral("2")}, {QStringLiteral("N"), 2}};
    // A changed header value, a later date, and a date only 0.0001 seconds later each give an
    // unequal request, so dates compare more finely than milliseconds.
    QVERIFY(!a->isEqual(*Request::modelWithJSONDictionary(otherHeader)));
    QJsonObject otherDate = dict;
    otherDate[QStringLiteral("date")] = 101;
    QVERIFY(!a->isEqual(*Request::modelWithJSONDictionary(otherDate)));
    QJsonObject subMillisecond = dict;
    subMillisecond[QStringLiteral("date")] = 100.0001;
    QVERIFY(!a->isEqual(*Request::modelWithJSONDictionary(subMillisecond)));

    // Numbers compare by value, whatever their JSON spelling.
    QJsonObject asDouble = dict;
    asDouble[QStringLiteral("headers")]
        = QJsonObject {{QStringLiteral("A"), QStringLiteral("1")}, {QStringLiteral("N"), 2.0}};
    const auto c = Request::modelWithJSONDictionary(asDouble);
    // The header values 2 and 2.0 give equal records with equal hashes.
    QVERIFY(a->isEqual(*c));
    QCOMPARE(a->hash(), c->hash());

    // Spelled differently, equal in content: still one request.
    QJsonObject negativeZero = dict;
    negativeZero[QStringLiteral("headers")] = QJsonObject {
        {QStringLiteral("A"), QStringLiteral("1")}, {QStringLiteral("N"), 2}, {QStringLiteral("Z"), -0.0}};
    QJsonObject zero = negativeZero;
    zero[QStringLiteral("headers")]
        = QJsonObject {{QStringLiteral("A"), QStringLiteral("1")}, {QStringLiteral("N"), 2}, {QStringLiteral("Z"), 0}};
    const auto z1 = Request::modelWithJSONDictionary(negativeZero);
    const auto z2 = Request::modelWithJSONDictionary(zero);
    // The header values -0.0 and 0 give equal records with equal hashes.
    QVERIFY(z1->isEqual(*z2));
    QCOMPARE(z1->hash(), z2->hash());
    // headers() returns the header object as it was given.
    QCOMPARE(a->headers(), dict.value(QStringLiteral("headers")).toObject());

    // Unset headers read as empty, so they equal an empty object.
    Request unsetHeaders;
    const auto emptyHeaders = Request::modelWithJSONDictionary(parse(R"({"headers":{}})"));
    QVERIFY(unsetHeaders.isEqual(*emptyHeaders));
    QCOMPARE(unsetHeaders.hash(), emptyHeaders->hash());

    // Another class never equals, even with the same fields; a response's unset headers differ from {}.
    const auto response = Response::modelWithJSONDictionary(parse(R"({"uuid":"u"})"));
    const auto request = Request::modelWithJSONDictionary(parse(R"({"uuid":"u"})"));
    // The casts select the overloads that take a base class, and those still tell a Request from a
    // Response.
    QVERIFY(!request->isEqual(static_cast<const QVModel &>(*response)));
    QVERIFY(!request->isEqual(static_cast<const Displayable &>(*response)));
    // A Response without headers does not equal one with an empty object, unlike a Request.
    QVERIFY(!Response::modelWithJSONDictionary(parse("{}"))
                 ->isEqual(*Response::modelWithJSONDictionary(parse(R"({"headers":{}})"))));
    // Empty text is not unset text.
    QVERIFY(!Request::modelWithJSONDictionary(parse(R"({"uuid":""})"))->isEqual(Request()));
}

void TestRecords::deviceEqualityNeedsUuid()
{
    // Without a uuid, two devices with the same content are unequal, a device still equals itself,
    // and its hash is 0.
    const QJsonObject noUuid = parse(R"({"name":"Phone","bundle_identifier":"a.b"})").toObject();
    const auto a = Device::modelWithJSONDictionary(noUuid);
    const auto b = Device::modelWithJSONDictionary(noUuid);
    QVERIFY(!a->isEqual(*b));
    QVERIFY(a->isEqual(*a));
    QCOMPARE(a->hash(), size_t(0));

    // With a uuid, equality also compares the other properties, yet the hash is that of the uuid
    // alone. Changing framework_version makes the devices unequal but leaves the hash at qHash of
    // "d1". Equal devices share a uuid, so they still hash alike.
    const QJsonObject full = parse(R"({"uuid":"d1","name":"Phone","framework_version":"1.0.0"})").toObject();
    QJsonObject updated = full;
    updated[QStringLiteral("framework_version")] = QStringLiteral("2.0.0");
    const auto first = Device::modelWithJSONDictionary(full);
    const auto again = Device::modelWithJSONDictionary(full);
    const auto second = Device::modelWithJSONDictionary(updated);
    QVERIFY(first->isEqual(*again));
    QVERIFY(*first == *again);
    QVERIFY(!first->isEqual(*second));
    QCOMPARE(first->hash(), second->hash());
    QCOMPARE(first->hash(), qHash(QStringLiteral("d1")));
}

void TestRecords::arrayOfModelSkipsFailures()
{
    // Of the five elements, the string, the dictionary whose date fails, and the null are dropped.
    // The two good records keep their order.
    const auto records = Request::arrayOfModelFromJSONArray(
        parse(R"([{"uuid":"1"},"not a dictionary",{"uuid":"3"},{"date":[]},null])").toArray());
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0)->uuid(), QStringLiteral("1"));
    QCOMPARE(records.at(1)->uuid(), QStringLiteral("3"));
}

void TestRecords::updateReplacesOnlyTableProperties()
{
    // Request's key table is empty, so an update touches none of its properties, and uuid and
    // method keep their first values.
    auto request = Request::modelWithJSONDictionary(parse(R"({"uuid":"u","method":"GET"})"));
    QVERIFY(request->updateWithJSONDictionary(parse(R"({"uuid":"v","method":"PUT"})")));
    QCOMPARE(request->uuid(), QStringLiteral("u"));
    QCOMPARE(request->method(), QStringLiteral("GET"));

    // Device's table holds five properties. An update sets those, and any of them absent from the
    // new dictionary return to the unset value. uuid and name are outside the table and keep their
    // values.
    auto device = Device::modelWithJSONDictionary(parse(
        R"({"uuid":"d","name":"Old","system_name":"iOS","system_version":"16","bundle_name":"A","bundle_identifier":"a","framework_version":"1"})"));
    QString error;
    QVERIFY(device->updateWithJSONDictionary(
        parse(R"({"uuid":"other","name":"New","system_version":"17","bundle_identifier":"b","framework_version":"2"})"),
        &error));
    QCOMPARE(device->uuid(), QStringLiteral("d"));
    QCOMPARE(device->name(), QStringLiteral("Old"));
    QVERIFY(device->systemName().isNull()); // absent from the dictionary: the fresh record's unset value
    QCOMPARE(device->systemVersion(), QStringLiteral("17"));
    QVERIFY(device->bundleName().isNull());
    QCOMPARE(device->bundleIdentifier(), QStringLiteral("b"));
    QCOMPARE(device->frameworkVersion(), QStringLiteral("2"));

    // A failing update reports an error and leaves systemVersion at "17", so a value of the wrong
    // kind changes nothing.
    QVERIFY(!device->updateWithJSONDictionary(parse(R"({"system_version":7})"), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(device->systemVersion(), QStringLiteral("17"));

    // Response's table has two entries. statusCode is one of them and changes to 404, while
    // duration and uuid are not and keep their values.
    auto response = Response::modelWithJSONDictionary(parse(R"({"uuid":"r","status_code":200,"duration":1})"));
    QVERIFY(response->updateWithJSONDictionary(parse(R"({"uuid":"x","status_code":404,"duration":2})")));
    QCOMPARE(response->statusCode(), 404);
    QCOMPARE(response->duration(), 1.0);
    QCOMPARE(response->uuid(), QStringLiteral("r"));
}

void TestRecords::classOperations()
{
    // classForPropertyKey names the class of an object-valued property. It gives a null string for
    // a number or an unknown key.
    QCOMPARE(Request::classForPropertyKey(QStringLiteral("uuid")), QStringLiteral("QString"));
    QCOMPARE(Request::classForPropertyKey(QStringLiteral("headers")), QStringLiteral("QJsonObject"));
    QCOMPARE(Request::classForPropertyKey(QStringLiteral("date")), QStringLiteral("QDateTime"));
    QVERIFY(Response::classForPropertyKey(QStringLiteral("statusCode")).isNull());
    QVERIFY(Response::classForPropertyKey(QStringLiteral("nothing")).isNull());
    QVERIFY(!Response::isBooleanTypeForPropertyKey(QStringLiteral("statusCode")));
    QVERIFY(!Response::isBooleanTypeForPropertyKey(QStringLiteral("nothing")));
    // Only a property declared Boolean reports as one. statusCode and unknown keys do not.
    QVERIFY(Sample::isBooleanTypeForPropertyKey(QStringLiteral("flag")));
    QCOMPARE(Sample::classForPropertyKey(QStringLiteral("owner")), QStringLiteral("Device"));
    // Request has no element class for headers, which is a dictionary, not a list of records.
    QVERIFY(!Request::collectionItemClassForKey(QStringLiteral("headers")));

    // Request reads every property under its own name. Response maps two properties to other JSON
    // keys and Device maps five.
    QVERIFY(Request::propertyJSONKeys().isEmpty());
    QCOMPARE(Response::propertyJSONKeys().size(), 2);
    QCOMPARE(
        Response::propertyJSONKeys().value(QStringLiteral("statusCode")).toString(), QStringLiteral("status_code"));
    QCOMPARE(Device::propertyJSONKeys().size(), 5);
    QCOMPARE(Device::propertyJSONKeys().value(QStringLiteral("frameworkVersion")).toString(),
        QStringLiteral("framework_version"));

    // The date goes through the records' own date transform; no property of theirs has an automatic one.
    QVERIFY(!Request::valueTransformerForPropertyKey(QStringLiteral("date")));
    QVERIFY(!Response::valueTransformerForPropertyKey(QStringLiteral("statusCode")));
    QVERIFY(Sample::valueTransformerForPropertyKey(QStringLiteral("link")));
    // The date transform passes seconds through as a double both ways: 2.5 forward gives the value
    // 2.5, and 2.5 back gives JSON 2.5.
    const auto forward = Request::dateValueTransformer().forward(QJsonValue(2.5));
    QCOMPARE(forward.kind, TransformResult::Value);
    QCOMPARE(forward.value.toDouble(), 2.5);
    QCOMPARE(Request::dateValueTransformer().reverse(QVariant(2.5)), QJsonValue(2.5));
}

void TestRecords::automaticTransforms()
{
    // Reads a Sample that uses every automatic transform at once, inside a log capture so the
    // number of logged lines can be checked.
    LogCapture log;
    const auto sample = Sample::modelWithJSONDictionary(parse(R"({
        "flag": 2, "link": "https://example.org/a?b=c",
        "owner": {"uuid": "d", "name": "Phone"},
        "items": [{"uuid": "1"}, null, "bad", {"uuid": "2"}],
        "children": [{"flag": false, "children": [{"flag": true}]}],
        "secret": "never read", "meta": {"count": "12"}, "count": 99
    })"));
    QVERIFY(sample);
    // The number 2 becomes true for the boolean flag.
    QCOMPARE(sample->m_flag, true);
    QCOMPARE(sample->m_link, std::optional<QUrl>(QUrl(QStringLiteral("https://example.org/a?b=c"))));
    QVERIFY(sample->m_owner);
    QCOMPARE(std::static_pointer_cast<const Device>(sample->m_owner)->name(), QStringLiteral("Phone"));
    QVERIFY(sample->m_items);
    QCOMPARE(sample->m_items->size(), 3); // null stays, "bad" is left out
    // The null element stays at index 1 as a null pointer, and index 2 holds the second good
    // device.
    QVERIFY(!sample->m_items->at(1));
    QCOMPARE(std::static_pointer_cast<const Device>(sample->m_items->at(2))->uuid(), QStringLiteral("2"));
    QCOMPARE(sample->m_children->size(), 1);
    // secret stays null although the input has it, because of the null key marker.
    QVERIFY(sample->m_secret.isNull());
    // count comes from meta.count, where the text "12" reads as 12. The top-level 99 is ignored.
    QCOMPARE(sample->m_count, 12);

    const QJsonObject json = sample->JSONDictionary();
    // secret is also left out of the JSON written back, and the null item is written back as JSON
    // null.
    QVERIFY(!json.contains(QStringLiteral("secret")));
    QCOMPARE(json.value(QStringLiteral("link")).toString(), QStringLiteral("https://example.org/a?b=c"));
    QCOMPARE(json.value(QStringLiteral("owner")).toObject().value(QStringLiteral("name")).toString(),
        QStringLiteral("Phone"));
    QCOMPARE(json.value(QStringLiteral("items")).toArray().at(1), QJsonValue(QJsonValue::Null));
    QCOMPARE(json.value(QStringLiteral("flag")), QJsonValue(true));

    // Transforms that give no value: a non-dictionary record and a non-string URL are unset; a boolean
    // without a number cannot be set and fails the build.
    const auto unset = Sample::modelWithJSONDictionary(parse(R"({"owner":"x","link":5,"items":"x","flag":true})"));
    QVERIFY(unset);
    QVERIFY(!unset->m_owner);
    QVERIFY(!unset->m_link);
    QVERIFY(!unset->m_items);
    // None of these value mismatches logs a line.
    QVERIFY(log.lines().isEmpty());
    // flag given as text cannot be set, so the build fails with exactly one setKey line naming
    // flag.
    QVERIFY(!Sample::modelWithJSONDictionary(parse(R"({"flag":"yes"})")));
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines().first().startsWith(QLatin1String("*** Caught exception setting key \"flag\" : ")));
}

void TestRecords::inconsistentKeyTableFailsEveryBuild()
{
    // The build fails even with a valid value for name, and the error string is filled. An empty
    // dictionary fails too.
    QString error;
    QVERIFY(!BadTable::modelWithJSONDictionary(parse(R"({"name":"x"})"), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!BadTable::modelWithJSONDictionary(parse("{}")));
}

void TestRecords::jsonDictionaryRoundTrip()
{
    // Writes a response out with JSONDictionary and reads it back. The result must equal the
    // first, date fraction included.
    const auto response = Response::modelWithJSONDictionary(parse(
        R"({"uuid":"r","error_message":"boom","body":"eA==","status_code":500,"duration":0.5,"headers":{"A":["x"]},"date":1700000000.123})"));
    const auto again = Response::modelWithJSONDictionary(response->JSONDictionary());
    QVERIFY(again);
    QVERIFY(response->isEqual(*again));
    QCOMPARE(response->JSONDictionary().value(QStringLiteral("date")).toDouble(), 1700000000.123);

    // A device set up by hand writes its unset name as JSON null, and reading that output back
    // gives an equal device.
    Device device;
    device.setUuid(QStringLiteral("d"));
    device.setBundleIdentifier(QStringLiteral("a.b"));
    const QJsonObject json = device.JSONDictionary();
    QCOMPARE(json.value(QStringLiteral("bundle_identifier")).toString(), QStringLiteral("a.b"));
    QCOMPARE(json.value(QStringLiteral("name")), QJsonValue(QJsonValue::Null));
    QVERIFY(Device::modelWithJSONDictionary(json)->isEqual(device));
}

void TestRecords::fastReaderAgreesWithReference_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("kind"); // what both readers must give; -1: whatever the reference decides

    // One full device, reused in every request and response envelope below.
    const QByteArray device = R"({"uuid":"D1","name":"Phone","model":"iPhone","hardware":"iPhone15,2",)"
                              R"("system_name":"iOS","system_version":"17.2","bundle_name":"App",)"
                              R"("bundle_identifier":"com.example.app","framework_version":"2.0.0"})";
    // Wraps a record in the envelope both readers expect: the kind key holding a device and a
    // record under the same name.
    auto request = [&](const QByteArray &record) -> QByteArray {
        return R"({"request":{"device":)" + device + R"(,"request":)" + record + "}}";
    };
    auto response = [&](const QByteArray &record) -> QByteArray {
        return R"({"response":{"device":)" + device + R"(,"response":)" + record + "}}";
    };
    // Short names for the expected kinds keep each row on one line.
    const int R = DecodedMessage::RequestMessage, S = DecodedMessage::ResponseMessage, N = DecodedMessage::Nothing,
              H = DecodedMessage::HeartbeatMessage;
    auto row = [](const char *name, const QByteArray &message, int kind) { QTest::newRow(name) << message << kind; };
    // nested(3) gives "[[[]]]": depth opening brackets followed by as many closing ones.
    auto nested = [](int depth) {
        QByteArray text(depth, '[');
        text.append(QByteArray(depth, ']'));
        return text;
    };

    row("request",
        request(
            R"({"uuid":"u","method":"POST","path":"https://x/y?q=1","body":"aGk=","headers":{"A":"b","N":2},"date":1702650000.125})"),
        R);
    row("escapes and unicode",
        request(
            R"({"uuid":"\u00e9\ud83d\ude00","path":"https:\/\/x\/\"y\"","body":"a\/b","headers":{"K\u00e9y":"line\nbreak\t\u0001"}})"),
        R);
    row("empty and null values", request(R"({"uuid":"","method":null,"path":"","body":"","headers":null,"date":null})"),
        R);
    row("header values of every kind",
        request(
            R"({"headers":{"i":-3,"d":2.0,"z":-0,"e":1e300,"t":true,"f":false,"n":null,"a":[1,"x",[],{}],"o":{"p":{"q":[null]}}}})"),
        R);
    row("empty headers", request(R"({"headers":{}})"), R);
    // The envelope's and the records' keys may come in any order, and unknown top-level keys are
    // ignored.
    row("keys in another order",
        R"({"x":1,"request":{"request":{"date":5,"uuid":"u"},"device":{"bundle_identifier":"a","uuid":"D2"}}})", R);
    // With both kind keys present, the request is taken.
    row("request beats response",
        R"({"response":{"device":{"uuid":"D"},"response":{}},"request":{"device":{"uuid":"D"},"request":{"uuid":"r"}}})",
        R);
    row("device without uuid", R"({"request":{"device":{"name":"Anon"},"request":{}}})", R);
    row("device with unknown keys", R"({"heartbeat":{"device":{"uuid":"D","systemName":"x","extra":[1,{"a":1}]}}})", H);
    row("response",
        response(
            R"({"uuid":"u","error_message":"e","status_code":404.9,"duration":0.25,"headers":{"A":"1"},"date":3})"),
        S);
    row("response status -100", response(R"({"status_code":-100})"), S);
    row("response status beyond 2^63 as a double", response(R"({"status_code":1e19})"), S);
    row("response status at the edge of 64 bits", response(R"({"status_code":9223372036854775807})"), S);
    row("response status below the edge", response(R"({"status_code":-9223372036854775807})"), S);
    row("response status an unsigned 64-bit integer", response(R"({"status_code":18446744073709551615})"), S);
    row("response status a string", response(R"({"status_code":" 201x"})"), S);
    row("response status true", response(R"({"status_code":true})"), S);
    // A status code or duration the property cannot take makes the whole message Nothing, not a
    // message without a record.
    row("response status null", response(R"({"status_code":null})"), N);
    row("response duration an object", response(R"({"duration":{}})"), N);
    row("integer beyond 64 bits in a header",
        request(R"({"uuid":"big","headers":{"X-Big":123456789012345678901234567890}})"), R);
    row("integer beyond 64 bits as duration", response(R"({"duration":123456789012345678901234567890})"), S);
    row("integer beyond 64 bits as status", response(R"({"status_code":123456789012345678901234567890})"), S);
    row("number beyond a double as status", response(R"({"status_code":1e400})"), S);
    row("number beyond a double in a header", request(R"({"headers":{"X":1e400}})"), R);
    row("number below a double's precision", response(R"({"duration":1e-400,"date":-2e-324})"), S);
    row("number below a double's precision in a header", request(R"({"headers":{"X":[1e-400,-1E-999]}})"), R);
    row("number below a double's precision beside one Qt alone reads",
        response(R"({"duration":1e-400,"headers":{"X-Big":123456789012345678901234567890}})"), S);
    row("a number that is no JSON stays refused", request(R"({"headers":{"X":1e}})"), N);
    row("raw U+FEFF",
        request(
            "{\"uuid\":\"\xEF\xBB\xBFu\",\"body\":\"\xEF\xBB\xBF\",\"headers\":{\"\xEF\xBB\xBFK\":\"\xEF\xBB\xBFv\"}}"),
        R);
    row("escaped U+FEFF", request(R"({"uuid":"\ufeffu","method":"\ufeff","headers":{"\ufeffK":["\ufeffv"]}})"), R);
    row("date a string", request(R"({"date":"1700000000.25"})"), R);
    row("date an array", request(R"({"date":[],"uuid":5})"), N);
    row("date beyond any calendar", request(R"({"date":1e300})"), R);
    row("uuid a number", request(R"({"uuid":5})"), N);
    row("headers a string", request(R"({"headers":"x"})"), N);
    // The rows with duplicate keys, invalid UTF-8 or a lone surrogate check only that the fast
    // reader agrees with whatever the reference reader decides.
    row("duplicate kind key",
        R"({"request":{"device":{"uuid":"D"},"request":{"uuid":"1"}},"request":{"device":{"uuid":"D"},"request":{"uuid":"2"}}})",
        -1);
    row("duplicate record key", request(R"({"uuid":"1","uuid":"2"})"), -1);
    row("duplicate header key", request(R"({"headers":{"A":"1","B":"x","A":"2"}})"), -1);
    row("duplicate device key", R"({"heartbeat":{"device":{"uuid":"D","uuid":"E"}}})", -1);
    row("heartbeat", R"({"heartbeat":{"device":)" + device + "}}", H);
    row("heartbeat null", R"({"heartbeat":null})", N);
    row("image", R"({"image":{"device":{"bundle_identifier":"a.b"},"data":"aGk="}})", DecodedMessage::ImageMessage);
    row("no kind key", R"({"device":{"uuid":"D"}})", N);
    row("request device missing, record fails", R"({"request":{"request":{"date":{}}}})", N);
    row("top-level array", R"([{"heartbeat":{"device":{"uuid":"D"}}}])", N);
    row("not json", "request: yes", N);
    row("trailing garbage", R"({"heartbeat":{"device":{"uuid":"D"}}} x)", N);
    row("invalid UTF-8", "{\"heartbeat\":{\"device\":{\"uuid\":\"\xff\xfe\"}}}", -1);
    row("lone surrogate", R"({"heartbeat":{"device":{"uuid":"\ud800"}}})", -1);
    // Arrays nested 300 and 700 deep are accepted. At 5000 deep the message is refused.
    row("nested 300 deep in headers", request(R"({"headers":{"a":)" + nested(300) + "}}"), R);
    row("nested 700 deep in headers", request(R"({"headers":{"a":)" + nested(700) + "}}"), R);
    row("nested 5000 deep", request(R"({"headers":{"a":)" + nested(5000) + "}}"), N);
}

// The fast reader's answer, and any log line, is always the reference reader's.
void TestRecords::fastReaderAgreesWithReference()
{
    QFETCH(QByteArray, message);
    QFETCH(int, kind);

    // Runs each reader inside its own log capture, one after the other, so each reader's lines are
    // kept apart.
    DecodedMessage fast;
    QStringList fastLines;
    {
        LogCapture log;
        fast = readFast(message);
        fastLines = log.lines();
    }
    DecodedMessage reference;
    QStringList referenceLines;
    {
        LogCapture log;
        reference = MessageDecoder::readWithQt(message);
        referenceLines = log.lines();
    }
    // Rows marked -1 skip this check and only compare the two readers.
    if (kind >= 0)
        QCOMPARE(int(reference.kind), kind);
    // The kind, the log lines, all three records and the image must be the same from both readers.
    QCOMPARE(int(fast.kind), int(reference.kind));
    QCOMPARE(fastLines, referenceLines);
    compareRecords(fast.device.get(), reference.device.get());
    compareRecords(fast.request.get(), reference.request.get());
    compareRecords(fast.response.get(), reference.response.get());
    QCOMPARE(fast.image, reference.image);
}

void TestRecords::bothReadersKeepWhatWasSent_data()
{
    // Each row names the message, which of its records to check, the values that record's
    // JSONDictionary must hold, and, for some rows, the exact body bytes.
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QJsonObject>("expected"); // values of its JSONDictionary()
    QTest::addColumn<QByteArray>("body");

    // Spelled without JSON text, which the readers under test would read.
    const QString bom(QChar(0xFEFF));
    constexpr double largest = std::numeric_limits<double>::max();
    constexpr double latest = 9223372036854774.0; // the last instant whose milliseconds fit 64 bits
    auto row = [](const QByteArray &name, const QByteArray &message, const char *record, const QJsonObject &expected,
                   const QByteArray &body = {}) {
        QTest::newRow(name.constData()) << message << QString::fromLatin1(record) << expected << body;
    };
    // A header that simdjson refuses, so that Qt reads the whole message.
    const QByteArray onlyQt = R"("headers":{"X-Big":123456789012345678901234567890})";
    // Puts members between the braces of the request record and uses a minimal device unless
    // another one is given.
    auto request = [](const QByteArray &members, const QByteArray &device = R"({"uuid":"D"})") -> QByteArray {
        return R"({"request":{"device":)" + device + R"(,"request":{)" + members + "}}}";
    };
    auto response = [](const QByteArray &members) -> QByteArray {
        return R"({"response":{"device":{"uuid":"D"},"response":{)" + members + "}}}";
    };

    // Adds each row twice: once alone, and once with the onlyQt header appended so the reference
    // reader handles the whole message.
    for (const QByteArray &tail : {QByteArray(), QByteArray("," + onlyQt)}) {
        const QByteArray by = tail.isEmpty() ? " " : " beside what Qt alone reads ";
        // Puts by where " |" stands, then trims. In the first pass "underflow reads 0 |in a
        // duration" becomes "underflow reads 0 in a duration"; in the second it becomes "underflow
        // reads 0 beside what Qt alone reads in a duration". A trailing " |" gives "… saturates"
        // in the first pass and "… saturates beside what Qt alone reads" in the second.
        auto name = [&](const char *what) { return QByteArray(what).replace(" |", by).trimmed(); };

        // As durations, 1e-400 underflows to 0 and 1e400 overflows to the largest double. As a
        // date, -2e-324 reads 0.
        row(name("underflow reads 0 |in a duration"), response("\"duration\":1e-400" + tail), "response",
            {{QStringLiteral("duration"), 0.0}});
        row(name("negative underflow reads 0 |in a date"), request("\"date\":-2e-324" + tail), "request",
            {{QStringLiteral("date"), 0.0}});
        row(name("overflow reads the largest double |in a duration"), response("\"duration\":1e400" + tail), "response",
            {{QStringLiteral("duration"), largest}});
        // -1E+999 as a status code reads the smallest qint64, and 2^64 written as digits reads the
        // largest.
        row(name("overflow reads the largest double |in a status code"), response("\"status_code\":-1E+999" + tail),
            "response", {{QStringLiteral("status_code"), std::numeric_limits<qint64>::min()}});
        row(name("a status code beyond 64 bits saturates |"), response("\"status_code\":18446744073709551616" + tail),
            "response", {{QStringLiteral("status_code"), std::numeric_limits<qint64>::max()}});
        row(name("a date beyond the range of an instant saturates |"), request("\"date\":1e400" + tail), "request",
            {{QStringLiteral("date"), latest}});
        // tail.mid(1) drops the leading comma, because here the tail is the request record's only
        // member. In the first pass the record is empty.
        row(name("an escaped U+FEFF is kept |in a device uuid"),
            request(tail.mid(1), R"({"uuid":"\ufeffD","name":"\ufeff\ufeff"})"), "device",
            {{QStringLiteral("uuid"), QString(bom + QStringLiteral("D"))},
                {QStringLiteral("name"), QString(bom + bom)}});
        row(name("a raw U+FEFF is kept |in a device uuid"),
            request(tail.mid(1),
                "{\"uuid\":\"\xEF\xBB\xBF"
                "D\",\"name\":\"\xEF\xBB\xBF\xEF\xBB\xBF\"}"),
            "device",
            {{QStringLiteral("uuid"), QString(bom + QStringLiteral("D"))},
                {QStringLiteral("name"), QString(bom + bom)}});
        row(name("a raw U+FEFF is kept |in a body"), request("\"body\":\"\xEF\xBB\xBF\"" + tail), "request",
            {{QStringLiteral("body"), bom}}, "\xEF\xBB\xBF");
        // The path mixes an escaped and a raw U+FEFF and must keep both, followed by "/".
        row(name("a raw U+FEFF is kept |in a method and path"),
            request("\"method\":\"\xEF\xBB\xBFGET\",\"path\":\"\\ufeff\xEF\xBB\xBF/\"" + tail), "request",
            {{QStringLiteral("method"), QString(bom + QStringLiteral("GET"))},
                {QStringLiteral("path"), QString(bom + bom + QStringLiteral("/"))}});
    }
    // The expected headers keep both forms of U+FEFF, read 1e-400 as 0, and read -1e400 as the
    // negative of the largest double.
    const QJsonObject headers {{QString(bom + QStringLiteral("K")), QString(bom + QStringLiteral("v"))},
        {QStringLiteral("L"), QJsonArray {bom, 0.0, -largest}}};
    row("U+FEFF and odd numbers in headers",
        request("\"headers\":{\"\xEF\xBB\xBFK\":\"\\ufeffv\",\"L\":[\"\xEF\xBB\xBF\",1e-400,-1e400]}"), "request",
        {{QStringLiteral("headers"), headers}});
}

// Valid JSON is read whole and text as it was sent, by either reader.
void TestRecords::bothReadersKeepWhatWasSent()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, record);
    QFETCH(QJsonObject, expected);
    QFETCH(QByteArray, body);

    const DecodedMessage fast = readFast(message);
    const DecodedMessage reference = MessageDecoder::readWithQt(message);
    // The same checks run on the fast reader's message and then on the reference reader's.
    for (const DecodedMessage *decoded : {&fast, &reference}) {
        QVERIFY(decoded->device);
        // Picks the record the row names. Any name other than device or request selects the
        // response.
        const QVModel *built = record == QLatin1String("device") ? static_cast<const QVModel *>(decoded->device.get())
            : record == QLatin1String("request")                 ? static_cast<const QVModel *>(decoded->request.get())
                                                 : static_cast<const QVModel *>(decoded->response.get());
        QVERIFY(built);
        const QJsonObject actual = built->JSONDictionary();
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
            QCOMPARE(actual.value(it.key()), it.value());
        // The body is also checked as bytes, because JSONDictionary gives it as a string.
        if (!body.isEmpty())
            QCOMPARE(decoded->request->body(), body);
    }
    // Finally, the two readers' records must agree with each other in full.
    compareRecords(fast.device.get(), reference.device.get());
    compareRecords(fast.request.get(), reference.request.get());
    compareRecords(fast.response.get(), reference.response.get());
}

void TestRecords::emptyMethodIsSetOnAFreshDecodingThread()
{
    // Two requests that differ only in an empty method and a GET method.
    const QByteArray empty = R"({"request":{"device":{"uuid":"D"},"request":{"uuid":"E","method":""}}})";
    const QByteArray get = R"({"request":{"device":{"uuid":"D"},"request":{"uuid":"E","method":"GET"}}})";
    std::vector<DecodedMessage> read;
    // All three reads run on one newly started thread, the empty method first. An empty method
    // must come out set and empty both as the thread's first message and again after a GET.
    std::thread([&] {
        for (const QByteArray &message : {empty, get, empty})
            read.push_back(readFast(message));
    }).join();
    QCOMPARE(read.size(), size_t(3));
    const RequestPtr first = read[0].request;
    QVERIFY(first);
    QVERIFY(!first->method().isNull());
    QVERIFY(first->method().isEmpty());
    // The first and third reads must equal each other and the reference reader's request.
    QVERIFY(first->isEqual(*read[2].request));
    QVERIFY(first->isEqual(*MessageDecoder::readWithQt(empty).request));
    QCOMPARE(read[1].request->method(), QStringLiteral("GET"));
}

void TestRecords::repeatedDeviceBytesShareARecord()
{
    const QByteArray message = R"({"heartbeat":{"device":{"uuid":"D-SAME","name":"Phone","bundle_identifier":"a.b"}}})";
    const DecodedMessage first = readFast(message);
    const DecodedMessage again = readFast(message);
    QVERIFY(first.device);
    // Reading the same device bytes twice gives the very same record object, not just an equal
    // one.
    QCOMPARE(again.device.get(), first.device.get());
    // That shared record still equals the one the reference reader builds.
    QVERIFY(first.device->isEqual(*MessageDecoder::readWithQt(message).device));

    // A changed property makes a record of its own.
    const DecodedMessage renamed
        = readFast(R"({"heartbeat":{"device":{"uuid":"D-SAME","name":"Other","bundle_identifier":"a.b"}}})");
    // With a changed name, the matching uuid alone does not select the shared record.
    QVERIFY(renamed.device.get() != first.device.get());
    QVERIFY(!renamed.device->isEqual(*first.device));
    QCOMPARE(renamed.device->name(), QStringLiteral("Other"));

    // A device without uuid equals only itself, so each of its messages gets a record of its own.
    const QByteArray anonymous = R"({"heartbeat":{"device":{"name":"Anon"}}})";
    const DecodedMessage a = readFast(anonymous);
    const DecodedMessage b = readFast(anonymous);
    QVERIFY(a.device && b.device);
    QVERIFY(a.device.get() != b.device.get());
    QVERIFY(!a.device->isEqual(*b.device));

    // One thread reading the messages of several apps in turn still gives each app one record.
    std::vector<DevicePtr> seen;
    // Eight uuids, D-0 to D-7, read in three rounds on one thread, make 24 devices.
    std::thread([&] {
        for (int round = 0; round < 3; ++round) {
            for (int app = 0; app < 8; ++app)
                seen.push_back(
                    readFast(QStringLiteral(R"({"heartbeat":{"device":{"uuid":"D-%1"}}})").arg(app).toUtf8()).device);
        }
    }).join();
    QCOMPARE(seen.size(), size_t(24));
    // Each device must be the object read for the same app in the first round. Entry 13, app 5 in
    // the second round, must be the same object as entry 5.
    for (size_t i = 8; i < seen.size(); ++i)
        QCOMPARE(seen[i].get(), seen[i % 8].get());
}

// A dictionary compares by content whichever form it is in: packed by the fast reader (its hash taken
// while the parser walks the text), packed from a QJsonObject, or a plain QJsonObject. Equal content
// must then hash alike, or a set of records would hold one record twice.
void TestRecords::packedAndPlainDictionariesHashAlike()
{
    // The headers property's spec. Its getter returns the stored variant in the form the reader
    // left it.
    const PropertySpec *headers = Request::staticModelClass().property(QStringLiteral("headers"));
    QVERIFY(headers);
    // For valid object text, returns three forms of the same headers: the fast reader's stored
    // value, a PackedJSONObject made from the parsed QJsonObject, and that QJsonObject itself. If
    // the text is not an object or the request fails, fewer forms come back, and the size check
    // below fails, showing the text.
    auto forms = [&](const QByteArray &text) {
        QList<QVariant> found;
        const QJsonDocument document = readJSONDocument(text);
        if (!document.isObject())
            return found;
        const DecodedMessage message
            = readFast(R"({"request":{"device":{"uuid":"d"},"request":{"uuid":"u","headers":)" + text + "}}}");
        if (!message.request)
            return found;
        found << headers->get(*message.request) << QVariant::fromValue(PackedJSONObject(document.object()))
              << QVariant::fromValue(document.object());
        return found;
    };
    // The seed is fixed, so every run checks the same 3000 inputs.
    ObjectSpellings spellings(20240611);
    std::shared_ptr<EitherForm> previous;
    for (int input = 0; input < 3000; ++input) {
        const auto [text, otherSpelling] = spellings.next();
        // Three forms from each spelling make six.
        const QList<QVariant> all = forms(text) + forms(otherSpelling);
        QVERIFY2(all.size() == 6, text.constData());
        // The first form is the fast reader's, stored packed. The last is the plain object from
        // the other spelling.
        QCOMPARE(all.first().metaType(), QMetaType::fromType<PackedJSONObject>());
        QCOMPARE(all.last().metaType(), QMetaType::fromType<QJsonObject>());
        // All 36 ordered pairs, each form paired with itself included, must be equal and hash
        // alike.
        for (const QVariant &a : all) {
            for (const QVariant &b : all) {
                const auto x = EitherForm::holding(a);
                const auto y = EitherForm::holding(b);
                QVERIFY2(x->isEqual(*y), QByteArray(text + " / " + otherSpelling).constData());
                QVERIFY2(x->hash() == y->hash(),
                    QByteArray(
                        text + " / " + otherSpelling + ": " + a.metaType().name() + " and " + b.metaType().name())
                        .constData());
            }
        }
        // Another content is another record.
        const auto current = EitherForm::holding(all.first());
        // Compares the plain objects, unpacking with toObject the packed form that previous holds.
        // Only when the content differs must the records differ, since two random draws can
        // produce the same object.
        if (previous && all.last().value<QJsonObject>() != previous->m_headers.value<PackedJSONObject>().toObject())
            QVERIFY2(!current->isEqual(*previous), text.constData());
        previous = current;
    }
}

void TestRecords::textThatIsNotJsonIsNoMessage_data()
{
    QTest::addColumn<QByteArray>("message");
    // Each is a valid request but for the one spot, which QJsonDocument alone would take.
    auto request = [](const QByteArray &members) -> QByteArray {
        // The members are appended right after "uuid":"u", so each one starts with a comma.
        return R"({"request":{"device":{"uuid":"D"},"request":{"uuid":"u")" + members + "}}}";
    };
    QTest::newRow("valid, for reference") << request(R"(,"headers":{"A":"1"})");
    QTest::newRow("raw tab in a string") << request(",\"path\":\"a\tb\"");
    QTest::newRow("raw line feed in a key") << request(",\"headers\":{\"A\nB\":\"1\"}");
    QTest::newRow("unknown escape") << request(R"(,"path":"\q")");
    QTest::newRow("escape of a quote mark") << request(R"(,"path":"\'")");
    QTest::newRow("short unicode escape") << request(R"(,"path":"\u12")");
    QTest::newRow("number without fraction digits") << request(R"(,"date":1.)");
    QTest::newRow("number without integer digits") << request(R"(,"date":.5)");
    QTest::newRow("number with a plus sign") << request(R"(,"date":+1)");
    QTest::newRow("number with a leading zero") << request(R"(,"date":01)");
    QTest::newRow("exponent without digits") << request(R"(,"date":1e)");
    QTest::newRow("hexadecimal number") << request(R"(,"headers":{"A":0x10})");
    QTest::newRow("trailing comma in an object") << request(R"(,"headers":{"A":"1",})");
    QTest::newRow("trailing comma in an array") << request(R"(,"headers":{"A":[1,]})");
    QTest::newRow("single quotes") << request(R"(,"path":'x')");
    QTest::newRow("bare word") << request(R"(,"path":nil)");
}

// The strict reader's verdict holds for both readers: text that is not JSON is no message at all.
void TestRecords::textThatIsNotJsonIsNoMessage()
{
    QFETCH(QByteArray, message);
    // Only the row whose tag starts with valid must be accepted, and the tag decides the expected
    // answers.
    const bool valid = QByteArrayView(QTest::currentDataTag()).startsWith("valid");
    // Json::isStrict must accept the valid row and refuse every other row.
    QCOMPARE(Json::isStrict(message), valid);
    const DecodedMessage fast = readFast(message);
    const DecodedMessage reference = MessageDecoder::readWithQt(message);
    // Both readers must give a request for the valid row and Nothing for every other row.
    const int expected = valid ? DecodedMessage::RequestMessage : DecodedMessage::Nothing;
    QCOMPARE(int(fast.kind), expected);
    QCOMPARE(int(reference.kind), expected);
}

void TestRecords::headersShowTheDigitsSent_data()
{
    // Each row pairs the number text sent with the text the printer must show for it.
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QString>("shown");
    QTest::newRow("largest unsigned 64-bit") << QByteArray("18446744073709551615") << "18446744073709551615";
    QTest::newRow("beyond 64 bits") << QByteArray("123456789012345678901234567890") << "123456789012345678901234567890";
    // 2.999e16 is shown with a signed exponent, 1e400 is shown as sent, and -0 is shown as 0.
    QTest::newRow("integer beyond a double's integers") << QByteArray("2.999e16") << "2.999e+16";
    QTest::newRow("more digits than a double holds") << QByteArray("-190103.30408175813") << "-190103.30408175813";
    QTest::newRow("fraction a double holds") << QByteArray("0.1") << "0.1";
    QTest::newRow("beyond a double") << QByteArray("1e400") << "1e400";
    QTest::newRow("negative zero") << QByteArray("-0") << "0";
}

// A header value shows as the body's text shows it, from the digits sent, whichever reader read the
// message, and whatever else the message holds.
void TestRecords::headersShowTheDigitsSent()
{
    QFETCH(QByteArray, number);
    QFETCH(QString, shown);
    // The number is sent twice: as the value of X-N and as the only element of X-A.
    const QByteArray headers = R"({"X-N":)" + number + R"(,"X-A":[)" + number + "]}";
    // The second pass adds a duplicate uuid member, and the shown digits must stay the same.
    for (const QByteArray &tail : {QByteArray(), QByteArray(R"(,"uuid":"u","uuid":"u")")}) {
        const QByteArray message
            = QByteArray(R"({"request":{"device":{"uuid":"D"},"request":{"headers":)") + headers + tail + "}}}";
        for (const DecodedMessage &decoded : {readFast(message), MessageDecoder::readWithQt(message)}) {
            QVERIFY(decoded.request);
            const JsonHighlighter::PrintedPtr printed
                = JsonHighlighter::print(decoded.request->headersJson(), nullptr, Json::Range::Any);
            QVERIFY(printed);
            // The expected text lists X-A before X-N although X-N was sent first. It indents two
            // spaces per level and ends with a newline.
            QCOMPARE(
                printed->toString(), QStringLiteral("{\n  \"X-A\" : [\n    %1\n  ],\n  \"X-N\" : %1\n}\n").arg(shown));
        }
    }
}

// -0 seconds is one instant and one length of time, read from either reader: 0.
void TestRecords::zeroHasNoSign()
{
    // Four spellings of negative zero, the last one a string.
    for (const QByteArray &zero : {QByteArray("-0.0"), QByteArray("-0"), QByteArray("-0e5"), QByteArray("\"-0\"")}) {
        const QByteArray message
            = R"({"response":{"device":{"uuid":"D"},"response":{"date":)" + zero + R"(,"duration":)" + zero + "}}}";
        for (const DecodedMessage &decoded : {readFast(message), MessageDecoder::readWithQt(message)}) {
            QVERIFY(decoded.response);
            // The date must be set, and neither it nor the duration may carry a negative sign.
            QVERIFY(decoded.response->dateSecondsSince1970());
            QVERIFY2(!std::signbit(*decoded.response->dateSecondsSince1970()), zero.constData());
            QVERIFY2(!std::signbit(decoded.response->duration()), zero.constData());
        }
    }
}

// Keys that mix U+E000..U+FFFF with characters beyond the BMP, some spelled as escapes: Qt 6.4 does
// not keep one order of them, yet the same headers in any order and spelling make one request, for
// the store as for a set.
void TestRecords::headersEqualWhateverTheirKeyOrder()
{
    struct Key
    {
        QByteArray raw;
        QByteArray escaped;
        int value;
    };
    // Four keys, each with a raw and an escaped spelling and its own value.
    const Key keys[] = {{"\xEE\x80\x80", "\\ue000", 1}, {"\xF0\x9F\x98\x80", "\\ud83d\\ude00", 2},
        {"\xEF\xBF\xBF", "\\uffff", 3}, {"a", "\\u0061", 4}};
    auto message = [](const QByteArray &headers) -> QByteArray {
        return R"({"request":{"device":{"uuid":"D"},"request":{"uuid":"u","headers":)" + headers + "}}}";
    };
    std::vector<RequestPtr> requests;
    // next_permutation, starting from the sorted order, visits all 24 orders before it returns
    // false.
    int order[] = {0, 1, 2, 3};
    do {
        // Bit k of escapes chooses the escaped spelling of key k. For example, 5 is binary 0101,
        // so keys 0 and 2 are escaped and keys 1 and 3 stay raw.
        for (int escapes = 0; escapes < 16; ++escapes) {
            QByteArray headers = "{";
            for (const int k : order) {
                const Key &key = keys[k];
                // While only the opening brace has been written, the size check leaves out the
                // comma before the first member.
                headers += (headers.size() > 1 ? ",\"" : "\"") + ((escapes >> k) & 1 ? key.escaped : key.raw)
                    + "\":" + QByteArray::number(key.value);
            }
            headers += '}';
            // Each text is read by both readers, so 24 orders, 16 spellings and 2 readers give 768
            // requests.
            requests.push_back(readFast(message(headers)).request);
            requests.push_back(MessageDecoder::readWithQt(message(headers)).request);
        }
    } while (std::next_permutation(std::begin(order), std::end(order)));
    // Adds a copy of the first request with its headers replaced by a plain QJsonObject parsed
    // from its own text, making 769 requests.
    auto fromObject = std::make_shared<Request>(*requests.front());
    fromObject->setHeaders(readJSONDocument(requests.front()->headersJson()).object());
    requests.push_back(fromObject);

    const RequestPtr &first = requests.front();
    for (const RequestPtr &other : requests) {
        QVERIFY(other);
        // Equality is checked in both directions, because the forms being compared differ.
        QVERIFY2(other->isEqual(*first) && first->isEqual(*other),
            QByteArray(other->headersJson() + " vs " + first->headersJson()).constData());
        QCOMPARE(other->hash(), first->hash());
    }
    // A different value is a different request.
    const RequestPtr changed
        = readFast(message("{\"\\ue000\":1,\"\xF0\x9F\x98\x80\":5,\"\xEF\xBF\xBF\":3,\"a\":4}")).request;
    QVERIFY(!changed->isEqual(*requests.front()));
}

void TestRecords::usualMessagesTakeTheFastPath_data()
{
    QTest::addColumn<QByteArray>("message");
    // fast says whether the fast path must count one whole read for the row.
    QTest::addColumn<bool>("fast");
    const QByteArray device = R"({"uuid":"D-1","name":"Phone","model":"iPhone","hardware":"iPhone15,2",)"
                              R"("system_name":"iOS","system_version":"17.2","bundle_name":"App",)"
                              R"("bundle_identifier":"com.example.app","framework_version":"2.0.0"})";
    QTest::newRow("request") << QByteArray(R"({"request":{"device":)" + device
        + R"(,"request":{"uuid":"R-1","method":"POST","path":"https://api.example.com/items?q=1","body":"aGk=",)"
          R"("headers":{"Content-Type":"application/json","Accept":"*/*","Content-Length":"2"},)"
          R"("date":1702650000.125}}})")
                             << true;
    QTest::newRow("response") << QByteArray(R"({"response":{"device":)" + device
        + R"(,"response":{"uuid":"R-1","status_code":200,"duration":0.25,"body":"aGk=","error_message":null,)"
          R"("headers":{"Content-Type":"application/json","X-Count":3},"date":1702650000.5}}})")
                              << true;
    QTest::newRow("push notification") << QByteArray(R"({"response":{"device":)" + device
        + R"(,"response":{"uuid":"N-1","status_code":-100,"duration":0,"body":"","date":1702650001}}})")
                                       << true;
    QTest::newRow("heartbeat") << QByteArray(R"({"heartbeat":{"device":)" + device + "}}") << true;
    // A message with no kind key also completes on the fast path.
    QTest::newRow("no kind key") << QByteArray(R"({"hello":1})") << true;
    // What the fast path leaves to the reference reader.
    QTest::newRow("header number with a fraction")
        << QByteArray(R"({"request":{"device":)" + device + R"(,"request":{"headers":{"X-Ratio":0.5}}}})") << false;
    QTest::newRow("integer beyond 64 bits")
        << QByteArray(R"({"request":{"device":)" + device + R"(,"request":{"date":123456789012345678901234567890}}})")
        << false;
    QTest::newRow("image") << QByteArray(R"({"image":{"device":{"bundle_identifier":"a.b"},"data":"aGk="}})") << false;
    QTest::newRow("not JSON") << QByteArray(R"({"heartbeat":{"device":{"uuid":"D\q"}}})") << false;
}

// The usual messages are read by the fast path whole: were it to give up on them, every answer would
// still be right and only this test would tell.
void TestRecords::usualMessagesTakeTheFastPath()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, fast);
    // Counts the reads the fast path completed. Across one readFast the difference is 1 when the
    // fast path read the message whole and 0 when it left the message to the reference reader.
    const quint64 before = MessageDecoder::fastReadCount();
    readFast(message);
    QCOMPARE(MessageDecoder::fastReadCount() - before, quint64(fast ? 1 : 0));
}

// Expands to a main that runs this test class without a GUI application.
TARVEX_TEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
