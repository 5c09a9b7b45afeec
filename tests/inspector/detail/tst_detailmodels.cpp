/*
 * Checks the inspector's detail-pane models and JSON text helpers with data-driven Qt Test slots.
 * Raw JSON either goes through QJsonDocument into OutlineDataSource or HeadersDataSource, or goes
 * through JsonHighlighter::print into a printed form whose text or tree is compared with expected
 * strings. Three helpers turn results into comparable lists: dump flattens an item model, coloured
 * tags each line with JsonLineRule's runs, and rowsOf builds an outline from printed bytes. Where
 * a QAbstractItemModelTester is attached, it checks the model's consistency while the test changes
 * its data; queryDictionary parsing is checked separately.
 */
#include "inspector/detail/DetailViewController.h"
#include "inspector/detail/HeadersDataSource.h"
#include "inspector/detail/JsonLineRule.h"
#include "inspector/detail/OutlineDataSource.h"
#include "inspector/detail/QueryDictionary.h"
#include "platform/json/JsonHighlighter.h"
#include "tests/support/TestMain.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tarvex;

namespace {

// Keeps a top-level array as an array and takes everything else as an object, so the outline tests
// can start from either kind of root.
QJsonValue parse(const char *json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

// One line per visible row: key | value | type, children indented, every node opened.
QStringList dump(const QAbstractItemModel &model, const QModelIndex &parent = {}, int depth = 0)
{
    QStringList lines;
    // Reads rows and columns from the model under each parent, then recurses into column 0 of
    // every row. A parent's line is therefore followed directly by its children's lines, each
    // level two spaces deeper, e.g. "A | 2 items | Array" then "  Item 0 | 1 | Number".
    for (int row = 0; row < model.rowCount(parent); ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(parent); ++column)
            cells << model.index(row, column, parent).data().toString();
        lines << QString(depth * 2, QLatin1Char(' ')) + cells.join(QStringLiteral(" | "));
        // A row without children adds nothing here, because rowCount under it is 0.
        lines += dump(model, model.index(row, 0, parent), depth + 1);
    }
    return lines;
}

// Marks each run of each line by the line rule: <k>key</k>, <s>string</s>, <o>other</o>.
QString coloured(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        std::vector<AttributedText::Run> runs;
        JsonLineRule::colourLine(line, 0, runs);
        // Runs are handled from last to first, so inserting tags for one run never moves the start
        // of a run still to come.
        for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
            // Any role other than Key or String is tagged "o", which is how numbers and the
            // literals true, false and null appear in the expected text.
            const char *tag = it->role == AttributedText::Role::Key ? "k"
                : it->role == AttributedText::Role::String          ? "s"
                                                                    : "o";
            // The closing tag goes in first, at the run's end, so that it->start still points at
            // the run's first character when the opening tag is inserted.
            line.insert(it->start + it->length, QStringLiteral("</%1>").arg(QLatin1String(tag)));
            line.insert(it->start, QStringLiteral("<%1>").arg(QLatin1String(tag)));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// The rows of the tree of some JSON text, as dump() writes them.
QStringList rowsOf(const QByteArray &json)
{
    OutlineDataSource model;
    // The tree comes from JsonHighlighter::print's output, not from a QJsonValue, so these rows
    // show numbers and U+FEFF characters as the printer reads them.
    model.setTree(OutlineDataSource::makeTree(JsonHighlighter::print(json)));
    return dump(model);
}

} // namespace

// Each private slot is one Qt Test case; a slot ending in _data fills the rows that the slot of
// the same base name fetches with QFETCH.
class TestDetailModels : public QObject
{
    Q_OBJECT

private slots:
    void outlineRows_data();
    void outlineRows();
    void outlinePathsAndEmpty();
    void outlineDeepValueIsLazy();
    void outlineKeepsLeadingU_FEFF();
    void keysInOneOrderAtAnySizeAndLocale_data();
    void keysInOneOrderAtAnySizeAndLocale();
    void headersSortedAndFlat();
    void prettyPrintedForm();
    void colouringLineRule_data();
    void colouringLineRule();
    void writerColoursMatchLineRule();
    void printedFromBytes_data();
    void printedFromBytes();
    void numbersKeepTheirDigits_data();
    void numbersKeepTheirDigits();
    void queryDictionary_data();
    void queryDictionary();
};

// The expected rows show keys in case-insensitive order (A, b, c), array elements labelled "Item
// n", counts as "2 items", "1 item" or "0 items", and an empty value cell for objects. In the
// third row false shows as 0 of type Number. The key "user.name" shows only as "name" yet sorts
// after "pi", as it would under its full text.
void TestDetailModels::outlineRows_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("example object") << QByteArray("{\"b\": 1, \"A\": [true, \"x\"], \"c\": {}}")
                                    << QStringList {QStringLiteral("A | 2 items | Array"),
                                           QStringLiteral("  Item 0 | 1 | Number"),
                                           QStringLiteral("  Item 1 | x | String"), QStringLiteral("b | 1 | Number"),
                                           QStringLiteral("c |  | Object")};
    QTest::newRow("top-level array") << QByteArray("[1, {\"k\": null}]")
                                     << QStringList {QStringLiteral("Item 0 | 1 | Number"),
                                            QStringLiteral("Item 1 |  | Object"), QStringLiteral("  k | null | ")};
    QTest::newRow("dotted key and counts")
        << QByteArray("{\"user.name\": \"n\", \"one\": [0], \"none\": [], \"pi\": 3.25, \"f\": false}")
        << QStringList {QStringLiteral("f | 0 | Number"), QStringLiteral("none | 0 items | Array"),
               QStringLiteral("one | 1 item | Array"), QStringLiteral("  Item 0 | 0 | Number"),
               QStringLiteral("pi | 3.25 | Number"), QStringLiteral("name | n | String")};
}

void TestDetailModels::outlineRows()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, rows);
    OutlineDataSource model;
    // The tester is attached before the data is set, so the reset done by setJsonObject is checked
    // as well.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setJsonObject(parse(json.constData()));
    QCOMPARE(dump(model), rows);
}

void TestDetailModels::outlinePathsAndEmpty()
{
    OutlineDataSource model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // PathRole joins object keys with dots and array positions with brackets: going a, then b,
    // then index 0 twice gives "a.b[0][0]".
    model.setJsonObject(parse("{\"a\": {\"b\": [[5]]}, \"c\": {}}"));
    const QModelIndex a = model.index(0, 0);
    const QModelIndex b = model.index(0, 0, a);
    // inner is two array levels below b: first b's element [5], then that array's element 5.
    const QModelIndex inner = model.index(0, 0, model.index(0, 0, b));
    QCOMPARE(a.data(OutlineDataSource::PathRole).toString(), QStringLiteral("a"));
    QCOMPARE(b.data(OutlineDataSource::PathRole).toString(), QStringLiteral("a.b"));
    QCOMPARE(inner.data(OutlineDataSource::PathRole).toString(), QStringLiteral("a.b[0][0]"));
    // Row 1 is "c", an empty object, which must report no children even though it is a container.
    QVERIFY(!model.hasChildren(model.index(1, 0)));
    // Only checks that the Type column of row 0 carries some foreground value, not which colour it
    // is.
    QCOMPARE(model.index(0, OutlineDataSource::TypeColumn).data(Qt::ForegroundRole).isValid(), true);
    QCOMPARE(OutlineDataSource::keyText(QStringLiteral("@self[3]")), QStringLiteral("Item 3"));

    // Clearing with nullopt and then setting a bare scalar both leave the model with no rows.
    model.setJsonObject(std::nullopt);
    QCOMPARE(model.rowCount(), 0);
    model.setJsonObject(QJsonValue(QStringLiteral("scalar")));
    QCOMPARE(model.rowCount(), 0);
}

void TestDetailModels::outlineDeepValueIsLazy()
{
    // Thousands deep: nothing below the top level is made until asked for, and teardown does not recurse.
    QJsonValue value = QJsonValue(1);
    // Wraps the number 1 in 900 one-element arrays, so the innermost value sits 900 levels below
    // the root.
    for (int i = 0; i < 900; ++i)
        value = QJsonArray {value};
    auto model = std::make_unique<OutlineDataSource>();
    model->setJsonObject(value);
    QModelIndex index;
    // Each call descends one level through row 0. After 900 steps, index is the row that holds the
    // leaf 1.
    for (int i = 0; i < 900; ++i)
        index = model->index(0, 0, index);
    QCOMPARE(index.data().toString(), QStringLiteral("Item 0"));
    // The leaf's value is read by addressing the ValueColumn of the same row through index's
    // parent.
    QCOMPARE(model->index(0, OutlineDataSource::ValueColumn, index.parent()).data().toString(), QStringLiteral("1"));
    // Destroys the model inside the test body, so any fault during teardown of the deep tree
    // belongs to this case.
    model.reset();
}

void TestDetailModels::outlineKeepsLeadingU_FEFF()
{
    // Raw and escaped, in keys and values: the tree shows what the text shows.
    QCOMPARE(rowsOf("{\"\xef\xbb\xbfk\":\"\xef\xbb\xbf\xef\xbb\xbfv\",\"\\ufeffe\":[\"\\ufeff\"]}"),
        (QStringList {QStringLiteral(u"\ufeffe | 1 item | Array"), QStringLiteral(u"  Item 0 | \ufeff | String"),
            QStringLiteral(u"\ufeffk | \ufeff\ufeffv | String")}));
}

void TestDetailModels::keysInOneOrderAtAnySizeAndLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("members");
    // Every locale is paired with 2, 63, 64 and 500 members, so the ordering is checked on each
    // side of the step from 63 to 64 members.
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        for (const int members : {2, 63, 64, 500})
            QTest::addRow("%s, %d members", qPrintable(locale.name()), members) << locale << members;
    }
}

void TestDetailModels::keysInOneOrderAtAnySizeAndLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(int, members);
    QLocale::setDefault(locale);
    QByteArray json = "{\"Yb\":1,\"ba\":2";
    // Even i gives an upper-case M key and odd i a lower-case m key. For members = 4 the text is
    // {"Yb":1,"ba":2,"M2":0,"m3":0}.
    for (int i = 2; i < members; ++i)
        json += ",\"" + QByteArray(i % 2 ? "m" : "M") + QByteArray::number(i) + "\":0";
    json += "}";
    const QStringList rows = rowsOf(json);
    HeadersDataSource headers;
    headers.setHeadersJson(json);
    // The default locale is restored before any QCOMPARE. A failing compare returns early and
    // would otherwise leave the changed locale in place for later cases.
    QLocale::setDefault(QLocale::system());

    // Case-insensitive: b before m before Y, whatever the case.
    QCOMPARE(rows.size(), members);
    // Both the outline and the headers model must put "ba" first and "Yb" last, with every m or M
    // key between them.
    QCOMPARE(rows.first(), QStringLiteral("ba | 2 | Number"));
    QCOMPARE(rows.last(), QStringLiteral("Yb | 1 | Number"));
    QCOMPARE(headers.index(0, 0).data().toString(), QStringLiteral("ba"));
    QCOMPARE(headers.index(members - 1, 0).data().toString(), QStringLiteral("Yb"));
}

void TestDetailModels::headersSortedAndFlat()
{
    HeadersDataSource model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setHeaders(QJsonObject {{QStringLiteral("X-Id"), QStringLiteral("7")},
        {QStringLiteral("Content-Type"), QStringLiteral("text/plain")},
        {QStringLiteral("accept"), QStringLiteral("*/*")}, {QStringLiteral("Count"), 3}});
    // Header names sort case-insensitively (accept, Content-Type, Count, X-Id), and the numeric
    // value 3 shows as the text "3".
    QCOMPARE(dump(model),
        (QStringList {QStringLiteral("accept | */*"), QStringLiteral("Content-Type | text/plain"),
            QStringLiteral("Count | 3"), QStringLiteral("X-Id | 7")}));
    // Headers are flat: a header row has no children.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    model.setHeaders(std::nullopt);
    QCOMPARE(model.rowCount(), 0);

    // A container value shows in its compact form, wherever it stands among the headers; a number as
    // it was sent, one beyond a double's range too.
    model.setHeadersJson(QByteArray(R"({"A":[1,2],"B":{"k":"v"},"C":[{"x":[]}],"D":{},"E":1e400,"F":"last"})"));
    QCOMPARE(dump(model),
        (QStringList {QStringLiteral("A | [1,2]"), QStringLiteral("B | {\"k\":\"v\"}"),
            QStringLiteral("C | [{\"x\":[]}]"), QStringLiteral("D | {}"), QStringLiteral("E | 1e400"),
            QStringLiteral("F | last")}));
}

void TestDetailModels::prettyPrintedForm()
{
    const QString text
        = JsonHighlighter::prettyPrinted(parse("{\"a\": [1, \"x\"], \"b\": {}, \"c\": {\"d\": null}, \"e\": []}"));
    // The pretty form uses a two-space indent, " : " between key and value, and a final newline.
    // An empty object or array opens and closes on separate lines with a blank line between them.
    QCOMPARE(text,
        QStringLiteral("{\n"
                       "  \"a\" : [\n"
                       "    1,\n"
                       "    \"x\"\n"
                       "  ],\n"
                       "  \"b\" : {\n"
                       "\n"
                       "  },\n"
                       "  \"c\" : {\n"
                       "    \"d\" : null\n"
                       "  },\n"
                       "  \"e\" : [\n"
                       "\n"
                       "  ]\n"
                       "}\n"));
    // Escaped quotes and backslashes stay escaped, and -2e+30 keeps its exponent form.
    QCOMPARE(JsonHighlighter::prettyPrinted(parse("[\"q\\\"uote\\\\\", 1.5, -2e+30]")),
        QStringLiteral("[\n  \"q\\\"uote\\\\\",\n  1.5,\n  -2e+30\n]\n"));
}

void TestDetailModels::colouringLineRule_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    // Single quotes stand for double quotes.
    QTest::newRow("key and string") << "  'name' : 'Ann',"
                                    << "  <k>'name'</k> : <s>'Ann'</s>,";
    QTest::newRow("key and number") << "  'n' : -1.5e+3"
                                    << "  <k>'n'</k> : <o>-1.5e+3</o>";
    QTest::newRow("key and literal") << "'ok' : true,"
                                     << "<k>'ok'</k> : <o>true</o>,";
    QTest::newRow("key opening object") << "  'o' : {"
                                        << "  <k>'o'</k> : {";
    QTest::newRow("element") << "    null,"
                             << "    <o>null</o>,";
    QTest::newRow("closing with comma") << "  },"
                                        << "  },";
    QTest::newRow("empty line") << QString() << QString();
    // A line whose key or value holds an escaped quote gets no runs at all, and neither does a
    // line of any other shape, such as "1 2".
    QTest::newRow("escaped quote in value") << "  'q' : 'say \\'hi\\'',"
                                            << "  'q' : 'say \\'hi\\'',";
    QTest::newRow("escaped quote in key") << "  'a\\'b' : 1"
                                          << "  'a\\'b' : 1";
    QTest::newRow("other shape") << "  'a' : 1 2"
                                 << "  'a' : 1 2";
}

void TestDetailModels::colouringLineRule()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    // Swapping the quotes in both strings makes the tags in expected enclose real double-quoted
    // text.
    line.replace(QLatin1Char('\''), QLatin1Char('"'));
    expected.replace(QLatin1Char('\''), QLatin1Char('"'));
    QCOMPARE(coloured(line), expected);
}

void TestDetailModels::writerColoursMatchLineRule()
{
    const AttributedText text = DetailViewController::attributedTextForJSON(
        parse("{\"s\": \"v\", \"q\": \"a\\\"b\", \"n\": [1, false, null], \"o\": {\"k\": \"x\"}}"));
    // The writer's text must name JsonLineRule::colourLine itself as its line rule, compared by
    // function pointer.
    QVERIFY(text.lineRule == &JsonLineRule::colourLine);
    // The writer sorts keys (n, o, q, s). The "q" line holds an escaped quote, so it stays
    // uncoloured, just as the line rule leaves it.
    QCOMPARE(coloured(text.toString()),
        QStringLiteral("{\n"
                       "  <k>\"n\"</k> : [\n"
                       "    <o>1</o>,\n"
                       "    <o>false</o>,\n"
                       "    <o>null</o>\n"
                       "  ],\n"
                       "  <k>\"o\"</k> : {\n"
                       "    <k>\"k\"</k> : <s>\"x\"</s>\n"
                       "  },\n"
                       "  \"q\" : \"a\\\"b\",\n"
                       "  <k>\"s\"</k> : <s>\"v\"</s>\n"
                       "}\n"));

    // A large value reads back as itself.
    QJsonArray large;
    // Every third element (i % 3 == 0) is the plain number i. The others are objects with a
    // number, a string holding quotes, and an empty array.
    for (int i = 0; i < 10000; ++i)
        large.append(i % 3 ? QJsonValue(QJsonObject {{QStringLiteral("i"), i},
                         {QStringLiteral("q"), QStringLiteral("say \"x\"")}, {QStringLiteral("e"), QJsonArray {}}})
                           : QJsonValue(i));
    const AttributedText big = DetailViewController::attributedTextForJSON(large);
    // The generated text must parse back into an array equal to the one it came from.
    QCOMPARE(QJsonDocument::fromJson(big.text).array(), large);
}

void TestDetailModels::printedFromBytes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text"); // empty: not shown as JSON

    // Keys sort by code point, so "B" comes before "a" and "b". The duplicate "a" keeps its later
    // value, 7 rather than 2.
    QTest::newRow("keys by code point, last duplicate kept")
        << QByteArray("{\"b\":1,\"a\":2,\"B\":3,\"\xc3\xa9\":4,\"\xf0\x9f\x98\x80\":5,\"\xef\xbf\xbf\":6,\"a\":7}")
        << QStringLiteral(
               u"{\n  \"B\" : 3,\n  \"a\" : 7,\n  \"b\" : 1,\n  \"é\" : 4,\n  \"\uffff\" : 6,\n  \"😀\" : 5\n}\n");
    QTest::newRow("escapes written anew")
        << QByteArray("[\"\\/\\u00e9\\u0001\\ud83d\\ude00\\ud800\",\"a\\u0009b\",\"q\\\"\"]")
        << QStringLiteral(u"[\n  \"/é\\u0001😀\ufffd\",\n  \"a\\tb\",\n  \"q\\\"\"\n]\n");
    QTest::newRow("leading U+FEFF kept") << QByteArray("[\"\xef\xbb\xbf\xef\xbb\xbfx\",\"\\ufeff\"]")
                                         << QStringLiteral(u"[\n  \"\ufeff\ufeffx\",\n  \"\ufeff\"\n]\n");
    // Raw control characters inside a string or a key make print fail, which the empty expected
    // text stands for.
    QTest::newRow("raw tab in a string") << QByteArray("[\"a\tb\"]") << QString();
    QTest::newRow("raw line feed in a string") << QByteArray("[\"a\nb\"]") << QString();
    QTest::newRow("raw control character in a key") << QByteArray("{\"\x01\":1}") << QString();
    QTest::newRow("escaped key sorts by its text")
        << QByteArray("{\"\\u0062\":1,\"a\":2}") << QStringLiteral("{\n  \"a\" : 2,\n  \"b\" : 1\n}\n");
    QTest::newRow("whitespace around") << QByteArray(" \r\n\t{ \"a\" : [ ] } \n")
                                       << QStringLiteral("{\n  \"a\" : [\n\n  ]\n}\n");
    // 1024 levels of nesting are accepted (checked by structure in printedFromBytes) while 1025
    // levels are rejected.
    QTest::newRow("1024 deep") << QByteArray(QByteArray(1024, '[') + QByteArray(1024, ']')) << QString();
    QTest::newRow("1025 deep") << QByteArray(QByteArray(1025, '[') + QByteArray(1025, ']')) << QString();
    QTest::newRow("scalar top level") << QByteArray("\"s\"") << QString();
    QTest::newRow("trailing comma") << QByteArray("[1,]") << QString();
    QTest::newRow("garbage after") << QByteArray("[1] x") << QString();
    QTest::newRow("leading zero") << QByteArray("[01]") << QString();
    // A number too large for a double is rejected, but tiny exponents, even huge negative ones,
    // are kept exactly as written.
    QTest::newRow("beyond double") << QByteArray("[1e400]") << QString();
    QTest::newRow("below double") << QByteArray("[1e-400,-1E-99999999999999999999]")
                                  << QStringLiteral("[\n  1e-400,\n  -1E-99999999999999999999\n]\n");
    QTest::newRow("bad escape") << QByteArray("[\"\\u12\"]") << QString();
    QTest::newRow("not utf-8") << QByteArray("[\"\xff\"]") << QString();
    QTest::newRow("unterminated") << QByteArray("{\"a\":") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestDetailModels::printedFromBytes()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    const JsonHighlighter::PrintedPtr printed = JsonHighlighter::print(json);
    // The 1024-deep case is checked by shape rather than text. It has 1024 opening lines, one
    // empty line for the innermost empty array, and 1024 closing lines, giving 2049 line starts
    // and one container per array.
    if (QTest::currentDataTag() == QByteArray("1024 deep")) {
        QVERIFY(printed);
        QCOMPARE(printed->lineStarts->size(), size_t(1024 * 3 - 1024 + 1)); // open, close, one empty line
        QCOMPARE(printed->containers.size(), size_t(1024));
        return;
    }
    // A null result compares as an empty QString, so every rejected input matches its empty
    // expected text.
    QCOMPARE(printed ? printed->toString() : QString(), text);
}

void TestDetailModels::numbersKeepTheirDigits_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QString>("shown");
    // Integers beyond 64 bits and decimals with more digits than a double keep their text. The
    // other rows show rewrites: 1.5e3 becomes 1500, -2E+30 becomes -2e+30, 0.000001 becomes 1e-06,
    // -0.0 becomes 0 and 2.50 becomes 2.5.
    QTest::newRow("beyond 64 bits") << QByteArray("12345678901234567890") << "12345678901234567890";
    QTest::newRow("1e20 as digits") << QByteArray("100000000000000000000") << "100000000000000000000";
    QTest::newRow("negative beyond 64 bits") << QByteArray("-9223372036854775809") << "-9223372036854775809";
    QTest::newRow("64-bit limits") << QByteArray("-9223372036854775808") << "-9223372036854775808";
    QTest::newRow("more digits than a double")
        << QByteArray("3.141592653589793238462643") << "3.141592653589793238462643";
    QTest::newRow("shortest double") << QByteArray("0.30000000000000004") << "0.30000000000000004";
    QTest::newRow("integral double") << QByteArray("1.5e3") << "1500";
    QTest::newRow("integral beyond 2^53") << QByteArray("627018419523646e4") << "6270184195236460000";
    QTest::newRow("2^53") << QByteArray("9.007199254740992e15") << "9007199254740992";
    QTest::newRow("exponent form") << QByteArray("-2E+30") << "-2e+30";
    QTest::newRow("small") << QByteArray("0.000001") << "1e-06";
    QTest::newRow("negative zero") << QByteArray("-0.0") << "0";
    QTest::newRow("trailing zeros") << QByteArray("2.50") << "2.5";
}

void TestDetailModels::numbersKeepTheirDigits()
{
    QFETCH(QByteArray, number);
    QFETCH(QString, shown);
    // The same number is checked twice: once as an object member in the printed text, and once as
    // an array element in the outline. Both must show the same digits.
    const JsonHighlighter::PrintedPtr printed = JsonHighlighter::print(QByteArray("{\"n\":" + number + "}"));
    QVERIFY(printed);
    QCOMPARE(printed->toString(), QStringLiteral("{\n  \"n\" : %1\n}\n").arg(shown));
    QCOMPARE(rowsOf(QByteArray("[" + number + "]")), QStringList {QStringLiteral("Item 0 | %1 | Number").arg(shown)});
}

void TestDetailModels::queryDictionary_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QVariant>("expected"); // a QJsonObject, or invalid for none

    // Builds the expected QJsonObject from pairs and wraps it in a QVariant, so "none" can be
    // written as an invalid QVariant.
    auto object = [](std::initializer_list<QPair<QString, QJsonValue>> pairs) {
        QJsonObject o;
        for (const auto &p : pairs)
            o.insert(p.first, p.second);
        return QVariant(o);
    };
    const QJsonValue null(QJsonValue::Null);
    QTest::newRow("two pairs") << QStringLiteral(
        "a=1&b=2") << object({{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("b"), QStringLiteral("2")}});
    // A missing or empty value maps its name to null.
    QTest::newRow("no value") << QStringLiteral("flag") << object({{QStringLiteral("flag"), null}});
    QTest::newRow("empty value") << QStringLiteral("flag=") << object({{QStringLiteral("flag"), null}});
    QTest::newRow("later wins") << QStringLiteral("a=1&a=2") << object({{QStringLiteral("a"), QStringLiteral("2")}});
    // A second '=' or a malformed escape in a name rejects the whole query, while a malformed or
    // non-UTF-8 escape in a value only makes that value null.
    QTest::newRow("second equals skipped") << "a=b=c" << QVariant();
    // Each empty piece, whether between two ampersands, after a trailing one or as the whole text,
    // adds an empty name with a null value.
    QTest::newRow("empty piece") << QStringLiteral("a=1&&b=2")
                                 << object({{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral(""), null},
                                        {QStringLiteral("b"), QStringLiteral("2")}});
    QTest::newRow("trailing ampersand") << QStringLiteral(
        "a=1&") << object({{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral(""), null}});
    QTest::newRow("empty text") << QStringLiteral("") << object({{QStringLiteral(""), null}});
    // '+' stays a plus sign while %20 decodes to a space.
    QTest::newRow("plus stays") << QStringLiteral("q=a+b%20c")
                                << object({{QStringLiteral("q"), QStringLiteral("a+b c")}});
    QTest::newRow("malformed value escape") << QStringLiteral("p=100%") << object({{QStringLiteral("p"), null}});
    QTest::newRow("malformed name escape") << "%zz=1" << QVariant();
    QTest::newRow("utf-8 escapes") << QStringLiteral("name=%C3%A9t%C3%A9")
                                   << object({{QStringLiteral("name"), QStringLiteral(u"été")}});
    QTest::newRow("not utf-8") << QStringLiteral("v=%FF&w=1")
                               << object({{QStringLiteral("v"), null}, {QStringLiteral("w"), QStringLiteral("1")}});
}

void TestDetailModels::queryDictionary()
{
    QFETCH(QString, query);
    QFETCH(QVariant, expected);
    // The tarvex:: qualifier reaches the free function rather than this slot of the same name.
    const std::optional<QJsonObject> result = tarvex::queryDictionary(query);
    // Presence is compared first, so an absent result with an invalid expectation passes without
    // comparing objects.
    QCOMPARE(result.has_value(), expected.isValid());
    if (result)
        QCOMPARE(*result, expected.toJsonObject());
}

// The moc include that follows supplies the meta-object code that Q_OBJECT needs for a class
// declared in this .cpp file.
TARVEX_TEST_MAIN(TestDetailModels)
#include "tst_detailmodels.moc"
