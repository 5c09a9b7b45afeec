/*
 * Checks the JSON reader. isStrict accepts only a top-level object or array written to the strict
 * grammar, with a nesting limit of 1024 and a choice of number range. numberLength and numberValue
 * scan a single number token. memberValue, compacted and decodedString read pieces of a message's
 * text, and sameContent compares two texts by meaning. Most cases are data rows that give an input
 * and the expected answer.
 */
#include "platform/json/JsonReader.h"
#include "tests/support/TestMain.h"

using namespace tarvex;

class TestJsonReader : public QObject
{
    Q_OBJECT

private slots:
    void strict_data();
    void strict();
    void rangeIsTheReadersChoice();
    void numberTokens_data();
    void numberTokens();
    void members();
    void sameContent_data();
    void sameContent();
};

void TestJsonReader::strict_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("json");
    // Adds one row for the strict test: its name, the text and whether isStrict must accept it.
    auto row = [](const char *name, const QByteArray &text, bool json) { QTest::newRow(name) << text << json; };
    row("object", R"({"a":[1,-0.5e+3,true,false,null,"x"],"b":{}})", true);
    row("array with white space", " \t\r\n[ 1 , {} ]\n", true);
    row("every escape", R"(["\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00"])", true);
    row("lone surrogate escape", R"(["\ud800"])", true); // by the grammar; what it reads as is the reader's
    // Raw U+FEFF is allowed inside a string, unlike the byte-order mark before the value further
    // down.
    row("raw U+FEFF and U+2028 in a string", "[\"\xEF\xBB\xBF\xE2\x80\xA8\"]", true);
    row("1024 deep", QByteArray(1024, '[') + QByteArray(1024, ']'), true);
    row("number below a double's range", "[1e-400]", true);
    row("bare number", "1", false);
    row("bare string", "\"x\"", false);
    row("empty", "", false);
    // One level past 1024 is refused, though the grammar alone would allow it.
    row("1025 deep", QByteArray(1025, '[') + QByteArray(1025, ']'), false);
    row("byte-order mark", "\xEF\xBB\xBF{}", false);
    row("raw tab", "[\"a\tb\"]", false);
    // The length is given explicitly because the literal holds a NUL, which would otherwise end it
    // after the third byte.
    row("raw U+0000", QByteArray("[\"a\0b\"]", 7), false);
    row("unknown escape", R"(["\q"])", false);
    row("escaped apostrophe", R"(["\'"])", false);
    row("short unicode escape", R"(["\u12"])", false);
    row("unicode escape of non-hex digits", R"(["\u12G4"])", false);
    row("unterminated string", R"(["abc)", false);
    row("invalid UTF-8", "[\"\xff\"]", false);
    row("overlong UTF-8", "[\"\xC0\xAF\"]", false);
    // UTF-8 that encodes a surrogate code point is invalid, whereas the escaped lone surrogate
    // above is accepted.
    row("UTF-8 surrogate", "[\"\xED\xA0\x80\"]", false);
    row("1.", "[1.]", false);
    row(".5", "[.5]", false);
    row("-", "[-]", false);
    row("+1", "[+1]", false);
    row("01", "[01]", false);
    row("-01", "[-01]", false);
    row("1e", "[1e]", false);
    row("1e+", "[1e+]", false);
    row("1.e5", "[1.e5]", false);
    row("hexadecimal", "[0x10]", false);
    row("Infinity", "[Infinity]", false);
    row("NaN", "[NaN]", false);
    row("trailing comma", "[1,]", false);
    row("trailing comma in an object", R"({"a":1,})", false);
    row("leading comma", "[,1]", false);
    row("missing colon", R"({"a" 1})", false);
    row("unquoted key", "{a:1}", false);
    row("single quotes", "['a']", false);
    row("key that is no string", "{1:1}", false);
    row("capitalised literal", "[True]", false);
    row("truncated literal", "[nul]", false);
    row("two values", "{} {}", false);
    row("text after the value", "[1] x", false);
    row("unclosed", R"({"a":[1)", false);
    row("mismatched brackets", "[1}", false);
    row("comment", "[1] // x", false);
    // Only space, tab, line feed and carriage return count as white space.
    row("form feed as white space", "[\f1]", false);
}

void TestJsonReader::strict()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, json);
    QCOMPARE(Json::isStrict(text), json);
}

// JSON sets no bound on numbers: a reader that holds them as doubles may refuse what lies beyond.
void TestJsonReader::rangeIsTheReadersChoice()
{
    for (const QByteArray &number :
        {QByteArray("1e400"), QByteArray("-1E+999"), QByteArray("1" + QByteArray(400, '0'))}) {
        const QByteArray text = "[" + number + "]";
        QVERIFY(Json::isStrict(text, Json::Range::Any));
        QVERIFY(!Json::isStrict(text, Json::Range::Double));
    }
    // Underflow is not refused under Range::Double, and the largest finite double still fits.
    QVERIFY(Json::isStrict("[1e-400,1.7976931348623157e308]", Json::Range::Double));
}

void TestJsonReader::numberTokens_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("length");
    QTest::addColumn<double>("value");
    QTest::newRow("integer") << QByteArray("42,") << 2 << 42.0;
    QTest::newRow("negative fraction and exponent") << QByteArray("-1.5E-3]") << 7 << -0.0015;
    // A leading zero makes a complete token of one digit; the following 1 is left for the caller
    // to reject.
    QTest::newRow("leading zero ends the token") << QByteArray("01") << 1 << 0.0;
    // A length of 0 means no valid token: a dot with no digit after it spoils the whole number
    // rather than ending the token after the 1.
    QTest::newRow("no fraction digits") << QByteArray("1.") << 0 << 0.0;
    QTest::newRow("no integer digits") << QByteArray(".5") << 0 << 0.0;
    QTest::newRow("plus sign") << QByteArray("+1") << 0 << 0.0;
    // Values past a double's range come back clamped to the largest finite magnitude with their
    // sign, and values below it come back as zero.
    QTest::newRow("beyond a double") << QByteArray("-1e400") << 6 << -std::numeric_limits<double>::max();
    QTest::newRow("below a double") << QByteArray("1e-400") << 6 << 0.0;
}

void TestJsonReader::numberTokens()
{
    QFETCH(QByteArray, text);
    QFETCH(int, length);
    QFETCH(double, value);
    QCOMPARE(Json::numberLength(text), qsizetype(length));
    // The value is read only from the scanned token, and only when there is one.
    if (length > 0)
        QCOMPARE(Json::numberValue(QByteArrayView(text).first(length)), value);
}

// What the device link reads from a message's own text.
void TestJsonReader::members()
{
    const QByteArray text = R"( { "a" : 1 , "b" : { "c" : [ 1 , "x y" ] } , "a" : "last" , "\u0064" : null } )";
    QVERIFY(Json::isStrict(text));
    QCOMPARE(Json::memberValue(text, "a"), QByteArrayView("\"last\""));
    QCOMPARE(Json::memberValue(text, "d"), QByteArrayView("null"));
    // A member's value is a view of its original text, with inner white space kept and outer white
    // space trimmed.
    QCOMPARE(Json::memberValue(text, "b"), QByteArrayView(R"({ "c" : [ 1 , "x y" ] })"));
    QCOMPARE(Json::memberValue(Json::memberValue(text, "b"), "c"), QByteArrayView(R"([ 1 , "x y" ])"));
    QVERIFY(Json::memberValue(text, "x").isNull());
    QVERIFY(Json::memberValue(Json::memberValue(text, "a"), "a").isNull()); // a string has no members
    // Compacting drops white space outside strings only: the space in "x y" stays.
    QCOMPARE(Json::compacted(Json::memberValue(text, "b")), QByteArray(R"({"c":[1,"x y"]})"));
    // A lone surrogate escape decodes to U+FFFD, the bytes EF BF BD, next to the two-byte é.
    QCOMPARE(Json::decodedString(R"("\u00e9\ud800\n")"), std::string("\xC3\xA9\xEF\xBF\xBD\n"));
}

void TestJsonReader::sameContent_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("member order") << QByteArray(R"({"a":1,"b":[2,{"c":3}]})")
                                  << QByteArray(R"({"b":[2,{"c":3}],"a":1})") << true;
    QTest::newRow("escapes and raw text") << QByteArray(R"({"\ue000\ud83d\ude00":"\u00e9"})")
                                          << QByteArray("{\"\xEE\x80\x80\xF0\x9F\x98\x80\":\"\xC3\xA9\"}") << true;
    QTest::newRow("spellings of one number")
        << QByteArray("[1,-0,2.50,1e400]") << QByteArray("[1.0e0,0,25e-1,1.7976931348623157e308]") << true;
    QTest::newRow("the last of a repeated name") << QByteArray(R"({"a":1,"a":2})") << QByteArray(R"({"a":2})") << true;
    QTest::newRow("element order") << QByteArray("[1,2]") << QByteArray("[2,1]") << false;
    QTest::newRow("a member more") << QByteArray(R"({"a":1})") << QByteArray(R"({"a":1,"b":1})") << false;
    QTest::newRow("number and string") << QByteArray("[1]") << QByteArray(R"(["1"])") << false;
    QTest::newRow("true and false") << QByteArray("[true]") << QByteArray("[false]") << false;
    QTest::newRow("null and an empty object") << QByteArray("[null]") << QByteArray("[{}]") << false;
}

void TestJsonReader::sameContent()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, same);
    QCOMPARE(Json::sameContent(a, b), same);
    // Both orders are checked, so the comparison must be symmetric.
    QCOMPARE(Json::sameContent(b, a), same);
}

TARVEX_TEST_GUILESS_MAIN(TestJsonReader)
#include "tst_jsonreader.moc"
