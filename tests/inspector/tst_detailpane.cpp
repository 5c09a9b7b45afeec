/*
 * Exercises the inspector's detail pane, its header and the split that routes a selected request
 * and its response into two panes. The helpers build request and response records with base64
 * bodies and post the selection notice the split observes. Each slot builds its own controller,
 * loads its view, feeds it content and then checks tab, toggle buttons, placeholder and text.
 * Data-driven slots pair a `_data` table with a fetching body, one row per case. The routing test
 * fills the shared data store and clears that device's data again at its end.
 */
#include "capture/Constants.h"
#include "capture/Data.h"
#include "inspector/DetailHeaderController.h"
#include "inspector/DetailScenes.h"
#include "inspector/DetailSplitController.h"
#include "inspector/DetailViewController.h"
#include "inspector/OutlineDataSource.h"
#include "inspector/appearance/Palette.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Storyboard.h"
#include "tests/support/TestMain.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QThreadPool>
#include <QTreeView>

using namespace tarvex;
using Mode = DetailViewController::ToggleMode;

namespace {

// Builds a request record whose body is stored exactly as given, so callers pass text that is
// already base64 or deliberately malformed.
std::shared_ptr<Request> makeRequest(const QString &uuid, const QString &method, const QString &path,
    const QByteArray &base64Body, const QJsonObject &headers = {})
{
    auto request = std::make_shared<Request>();
    request->setUuid(uuid);
    request->setMethod(method);
    request->setPath(path);
    request->setBody(base64Body);
    request->setHeaders(headers);
    return request;
}

// Builds a response record for the given uuid; routing matches it to a request by that uuid.
std::shared_ptr<Response> makeResponse(
    const QString &uuid, const QByteArray &base64Body, const QJsonObject &headers = {})
{
    auto response = std::make_shared<Response>();
    response->setUuid(uuid);
    // The status is fixed at 200 for every response built here; no test varies it.
    response->setStatusCode(200);
    response->setBody(base64Body);
    response->setHeaders(headers);
    return response;
}

// The one header set that the pane treats as JSON content, shared by the rows and tests that need
// a JSON body.
const QJsonObject kJson {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};

// Posts the selection notice from the default centre with no sender, as the request list would;
// the split controller reads device and request from the user info.
void post(const QVariantMap &userInfo)
{
    NotificationCenter::defaultCenter().post(
        QStringLiteral("RequestViewControllerDidSelectRequest"), nullptr, userInfo);
}

} // namespace

// Each private slot is run by QtTest; a slot named with `_data` supplies the rows for the slot of
// the same name without the suffix.
class TestDetailPane : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test, so the scenes are registered before any storyboard
    // instantiation in the routing and split tests.
    void initTestCase() { registerDetailScenes(); }

    void initialState();
    void contentType_data();
    void contentType();
    void bodies_data();
    void bodies();
    void modeSwitchesByButtons();
    void jsonTextIsColouredInMonospace();
    void jsonColoursReadOnThePalette_data();
    void jsonColoursReadOnThePalette();
    void largeBodyPreparedOffMainThreadAndStaleDropped();
    void hugeTextBodyDoesNotFreeze();
    void header_data();
    void header();
    void routing();
    void splitIsRestored();
};

// With no content the pane shows tab 0, the placeholder, with Text mode chosen and the JSON button
// off.
void TestDetailPane::initialState()
{
    DetailViewController pane;
    pane.setPlaceholderMessage(QStringLiteral("No request parameters"));
    // Loads the view; the message set before this call must reach the label during loading.
    pane.view();
    QCOMPARE(pane.tabView()->currentIndex(), 0);
    QVERIFY(!pane.jsonButton()->isEnabled());
    QVERIFY(pane.textButton()->isChecked());
    QVERIFY(!pane.headersButton()->isChecked());
    QCOMPARE(pane.placeholderLabel()->text(), QStringLiteral("No request parameters"));
    // The pane's view keeps a minimum height of 220 once loaded.
    QCOMPARE(pane.view()->minimumHeight(), 220);
    // A later message reaches the field, not the screen.
    pane.setPlaceholderMessage(QStringLiteral("later"));
    // After loading, the label keeps the first message even though the stored field changed.
    QCOMPARE(pane.placeholderLabel()->text(), QStringLiteral("No request parameters"));
}

// Rows map a header object to whether it counts as JSON content: the name must be exactly
// "Content-Type" with a string value, the type is matched ignoring case and parameters, and a
// vendor "+json" type does not count.
void TestDetailPane::contentType_data()
{
    QTest::addColumn<QJsonObject>("headers");
    QTest::addColumn<bool>("json");
    QTest::newRow("application/json") << QJsonObject {{QStringLiteral("Content-Type"),
        QStringLiteral("application/json")}}
                                      << true;
    QTest::newRow("capitals and charset")
        << QJsonObject {{QStringLiteral("Content-Type"), QStringLiteral("Application/JSON; charset=utf-8")}} << true;
    QTest::newRow("text/javascript") << QJsonObject {{QStringLiteral("Content-Type"),
        QStringLiteral("text/javascript")}}
                                     << true;
    QTest::newRow("vendor type") << QJsonObject {{QStringLiteral("Content-Type"),
        QStringLiteral("application/vnd.api+json")}}
                                 << false;
    QTest::newRow("lower-case name") << QJsonObject {{QStringLiteral("content-type"),
        QStringLiteral("application/json")}}
                                     << false;
    QTest::newRow("not a string") << QJsonObject {{QStringLiteral("Content-Type"), 12}} << false;
    QTest::newRow("no headers") << QJsonObject {} << false;
}

// Calls the static check directly, so no view is built for these rows.
void TestDetailPane::contentType()
{
    QFETCH(QJsonObject, headers);
    QFETCH(bool, json);
    QCOMPARE(DetailViewController::headersContainJSONContent(headers), json);
}

// Each row sets a record, the chosen mode before content arrives, and the expected tab, JSON
// button state, resulting mode and a piece of text the text view must hold (empty means
// unchecked).
void TestDetailPane::bodies_data()
{
    QTest::addColumn<bool>("isResponse");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("headers");
    QTest::addColumn<QByteArray>("body"); // base64 text as sent
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("expectedTab");
    QTest::addColumn<bool>("jsonEnabled");
    QTest::addColumn<int>("expectedMode");
    QTest::addColumn<QString>("textContains");

    const QString url = QStringLiteral("https://example.com/items");
    const QByteArray jsonBody = QByteArray("{\"a\":1,\"s\":\"x\"}").toBase64();
    const QByteArray textBody = QByteArray("hello world").toBase64();
    // Modes are stored as ints in the table and cast back with Mode(mode) in the test.
    const int text = int(Mode::Text);
    const int json = int(Mode::JSON);
    const int headers = int(Mode::Headers);

    // Tabs: 0 is the placeholder, 1 headers, 2 text, 3 the JSON outline. A JSON body in Text mode
    // shows on tab 2 pretty-printed, with the JSON button enabled.
    QTest::newRow("json body") << false << "POST" << url << kJson << jsonBody << text << 2 << true << text
                               << "\"a\" : 1";
    QTest::newRow("json body, json mode")
        << false << "POST" << url << kJson << jsonBody << json << 3 << true << json << "";
    QTest::newRow("vendor type is text") << false << QStringLiteral("POST") << url
                                         << QJsonObject {{QStringLiteral("Content-Type"),
                                                QStringLiteral("application/vnd.api+json")}}
                                         << jsonBody << text << 2 << false << text << "{\"a\":1";
    // An empty body falls back to the placeholder and disables JSON, even with a JSON content
    // type.
    QTest::newRow("empty json body") << false << "POST" << url << kJson << QByteArray() << text << 0 << false << text
                                     << "";
    // Here the body does not parse as JSON: the pane shows the placeholder but keeps the chosen
    // JSON mode rather than switching.
    QTest::newRow("invalid json keeps json mode")
        << false << "POST" << url << kJson << QByteArray("e30sLA==") << json << 0 << false << json << "";
    // A body that is not JSON forces JSON mode back to Text and shows the decoded text.
    QTest::newRow("text body leaves json mode")
        << false << "POST" << url << QJsonObject {} << textBody << json << 2 << false << text << "hello world";
    // Rows with malformed base64 (bad characters, missing padding, padding inside, the URL-safe
    // alphabet, a line break) all land on the placeholder, so decoding is strict.
    QTest::newRow("not base64") << false << "POST" << url << QJsonObject {} << QByteArray("@@not base64@@") << text << 0
                                << false << text << "";
    QTest::newRow("unpadded base64") << false << "POST" << url << QJsonObject {} << QByteArray("aGVsbG8gdW5wYWRkZWQ")
                                     << text << 0 << false << text << "";
    // Integers too wide for 64 bits keep their digits unchanged, and keys come out sorted ("e"
    // before "id"), each on its own line indented by two spaces.
    QTest::newRow("integer beyond 64 bits")
        << false << "POST" << url << kJson
        << QByteArray("{\"id\":12345678901234567890,\"e\":100000000000000000000}").toBase64() << text << 2 << true
        << text << "\"e\" : 100000000000000000000,\n  \"id\" : 12345678901234567890\n";
    QTest::newRow("padding inside") << false << "POST" << url << QJsonObject {} << QByteArray("aGk=aGk=") << text << 0
                                    << false << text << "";
    QTest::newRow("url-safe alphabet") << false << "POST" << url << QJsonObject {} << QByteArray("aGk_") << text << 0
                                       << false << text << "";
    // Well-formed base64 with zero, one or two padding characters decodes and shows the text given
    // in the row.
    QTest::newRow("no padding needed") << false << "POST" << url << QJsonObject {} << QByteArray("aGVsbG8gcGFk") << text
                                       << 2 << false << text << "hello pad";
    QTest::newRow("one padding") << false << "POST" << url << QJsonObject {} << QByteArray("aGk=") << text << 2 << false
                                 << text << "hi";
    QTest::newRow("two paddings") << false << "POST" << url << QJsonObject {} << QByteArray("aA==") << text << 2
                                  << false << text << "h";
    QTest::newRow("base64 with line break")
        << false << "POST" << url << QJsonObject {} << QByteArray("aGVs\nbG8=") << text << 0 << false << text << "";
    // Bytes that are not valid UTF-8 yield the placeholder rather than replaced characters.
    QTest::newRow("not utf-8") << false << "POST" << url << QJsonObject {} << QByteArray("\xff\xfe\xfd").toBase64()
                               << text << 0 << false << text << "";
    // Five thousand nested arrays are rejected: placeholder, JSON off, even with a JSON content
    // type.
    QTest::newRow("nested thousands deep")
        << false << "POST" << url << kJson << QByteArray(QByteArray(5000, '[') + QByteArray(5000, ']')).toBase64()
        << text << 0 << false << text << "";
    // An upper-case GET with a query exposes the query as a JSON object: the JSON button is
    // enabled and the text shows each pair as a string value.
    QTest::newRow("GET with query") << false << "GET" << url + QStringLiteral("?a=1&b=2") << QJsonObject {} << textBody
                                    << text << 2 << true << text << "\"b\" : \"2\"";
    QTest::newRow("GET without query") << false << "GET" << url << QJsonObject {} << textBody << text << 0 << false
                                       << text << "";
    // Method matching is case sensitive: "get" is not treated as GET, so the plain body is shown
    // instead of the query.
    QTest::newRow("lower-case get") << false << "get" << url + QStringLiteral("?a=1") << QJsonObject {} << textBody
                                    << text << 2 << false << text << "hello world";
    // A URL that fails to parse gives no query, so the body text is shown.
    QTest::newRow("GET with unparsable URL")
        << false << "GET"
        << "http://exa mple.com/?a=1" << QJsonObject {} << textBody << text << 2 << false << text << "hello world";
    // Responses carry no method or path and are never given the query treatment.
    QTest::newRow("response never gets the query")
        << true << ""
        << "" << QJsonObject {} << textBody << text << 2 << false << text << "hello world";
    // Headers mode with no headers still shows the headers tab (1), not the placeholder.
    QTest::newRow("headers mode without headers")
        << false << "POST" << url << QJsonObject {} << QByteArray() << headers << 1 << false << headers << "";
}

// Runs one row: the mode is set before content, so the test covers how content overrides or keeps
// the earlier choice.
void TestDetailPane::bodies()
{
    QFETCH(bool, isResponse);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QJsonObject, headers);
    QFETCH(QByteArray, body);
    QFETCH(int, mode);
    QFETCH(int, expectedTab);
    QFETCH(bool, jsonEnabled);
    QFETCH(int, expectedMode);
    QFETCH(QString, textContains);

    DetailViewController pane;
    pane.view();
    pane.setToggleIndex(Mode(mode));
    // Held as the base type so requests and responses go through the same setContent call.
    std::shared_ptr<const Displayable> record;
    if (isResponse)
        record = makeResponse(QStringLiteral("r"), body, headers);
    else
        record = makeRequest(QStringLiteral("r"), method, path, body, headers);
    pane.setContent(record);

    QCOMPARE(pane.tabView()->currentIndex(), expectedTab);
    QCOMPARE(pane.jsonButton()->isEnabled(), jsonEnabled);
    QCOMPARE(int(pane.toggleIndex()), expectedMode);
    // Exactly one of the three toggle buttons is checked, the one whose index plus one equals the
    // mode value.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(pane.toggleButtons().at(i)->isChecked(), i + 1 == expectedMode);
    // The full text is printed on failure so a mismatch can be read in the test log.
    if (!textContains.isEmpty())
        QVERIFY2(pane.textView()->toPlainText().contains(textContains), qPrintable(pane.textView()->toPlainText()));
}

// Clicks the real buttons on a shown view, so the pane's button handling is exercised and not just
// its setter.
void TestDetailPane::modeSwitchesByButtons()
{
    DetailViewController pane;
    pane.view()->show();
    // No record: the placeholder in every mode, the buttons still follow the mode.
    QTest::mouseClick(pane.headersButton(), Qt::LeftButton);
    // With no record the mode still changes while the tab stays on the placeholder.
    QCOMPARE(pane.toggleIndex(), Mode::Headers);
    QVERIFY(pane.headersButton()->isChecked());
    QCOMPARE(pane.tabView()->currentIndex(), 0);

    pane.setContent(makeRequest(QStringLiteral("1"), QStringLiteral("GET"), QStringLiteral("https://h/p?x=1"), {},
        {{QStringLiteral("Accept"), QStringLiteral("*/*")}}));
    // Content arriving in Headers mode lands on tab 1 with one row for the single header.
    QCOMPARE(pane.tabView()->currentIndex(), 1);
    QCOMPARE(pane.headersOutlineView()->model()->rowCount(), 1);
    QTest::mouseClick(pane.jsonButton(), Qt::LeftButton);
    QCOMPARE(pane.tabView()->currentIndex(), 3);
    // The JSON outline's first row is the query key "x", taken from the URL of this GET request.
    QCOMPARE(pane.objectsOutlineView()->model()->index(0, 0).data().toString(), QStringLiteral("x"));
    QTest::mouseClick(pane.textButton(), Qt::LeftButton);
    QCOMPARE(pane.tabView()->currentIndex(), 2);
    // Clicking the chosen button again keeps it on.
    QTest::mouseClick(pane.textButton(), Qt::LeftButton);
    QVERIFY(pane.textButton()->isChecked());

    // Clearing content resets the pane: placeholder, JSON off and Text mode again.
    pane.setContent(nullptr);
    QCOMPARE(pane.tabView()->currentIndex(), 0);
    QVERIFY(!pane.jsonButton()->isEnabled());
    QVERIFY(pane.textButton()->isChecked());
}

// Checks the attributed text of a JSON body: pretty-printed, escapes kept, marked as coloured, and
// shown in a fixed-pitch font.
void TestDetailPane::jsonTextIsColouredInMonospace()
{
    DetailViewController pane;
    pane.view();
    pane.setContent(makeRequest(QStringLiteral("1"), QStringLiteral("POST"), QStringLiteral("https://h/"),
        QByteArray("{\"k\":\"v\",\"n\":2,\"q\":\"a\\\"b\"}").toBase64(), kJson));
    const AttributedText *text = pane.textView()->attributedText();
    QVERIFY(text);
    // Pretty-printing escapes the inner quote again and ends the output with a newline.
    QCOMPARE(text->toString(), QStringLiteral("{\n  \"k\" : \"v\",\n  \"n\" : 2,\n  \"q\" : \"a\\\"b\"\n}\n"));
    QVERIFY(text->jsonColoured);
    // On a light base the colours are the palette's own.
    const auto colours = DetailViewController::jsonColours(Qt::white);
    QCOMPARE(colours.key, Palette::tarvex_darkRedColor());
    QCOMPARE(colours.string, Palette::tarvex_navyColor());
    QCOMPARE(colours.other, Palette::tarvex_darkGreenColor());
    // QFontInfo reports the font actually resolved, so this holds only if a monospace face was
    // found.
    QVERIFY(QFontInfo(pane.textView()->textFont()).fixedPitch());
}

namespace {

// Relative luminance of a colour in sRGB, as used for contrast ratios.
double luminance(const QColor &colour)
{
    // Linearises one channel: values up to 0.03928 scale linearly, larger ones follow the 2.4
    // power curve.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The strongest contrast between a pixel of the rectangle and the background.
double contrastIn(const QImage &image, const QRect &rect, const QColor &background)
{
    const double base = luminance(background);
    // Starts at 1, the lowest possible ratio, so an empty rectangle reports no contrast.
    double best = 1;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const double l = luminance(image.pixelColor(x, y));
            // Contrast ratio (lighter + 0.05) / (darker + 0.05); for example a black pixel on
            // white gives 1.05 / 0.05 = 21.
            best = std::max(best, (std::max(l, base) + 0.05) / (std::min(l, base) + 0.05));
        }
    }
    return best;
}

} // namespace

// Runs the contrast check once on a light palette and once on a dark one.
void TestDetailPane::jsonColoursReadOnThePalette_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// Renders a JSON body on screen and measures that keys, numbers and strings each stand out from
// the background.
void TestDetailPane::jsonColoursReadOnThePalette()
{
    QFETCH(bool, dark);
    // Starts from the application palette so roles not set here keep their defaults.
    QPalette palette = QApplication::palette();
    if (dark) {
        // Fusion's colours as a dark scheme sets them.
        palette.setColor(QPalette::Window, QColor(53, 53, 53));
        palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
        palette.setColor(QPalette::Base, QColor(35, 35, 35));
        palette.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
        palette.setColor(QPalette::Text, QColor(230, 230, 230));
        palette.setColor(QPalette::Button, QColor(53, 53, 53));
        palette.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    } else {
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::Text, Qt::black);
    }
    DetailViewController pane;
    pane.view()->setPalette(palette);
    pane.view()->resize(500, 300);
    pane.view()->show();
    // Grabbing the viewport is only meaningful once the window is exposed; the long timeout allows
    // for slow test machines.
    QVERIFY(QTest::qWaitForWindowExposed(pane.view(), 30000));
    pane.setContent(makeRequest(QStringLiteral("1"), QStringLiteral("POST"), QStringLiteral("https://h/"),
        QByteArray("{\"n\":12345,\"s\":\"abcde\"}").toBase64(), kJson));
    // The body must be on the text tab before the viewport is grabbed.
    QCOMPARE(pane.tabView()->currentIndex(), 2);

    // Lines: {, "n" : 12345, "s" : "abcde", }. Key columns 2-4, value columns 8-12; the text view
    // draws four pixels in from its left edge.
    QWidget *viewport = pane.textView()->viewport();
    const QImage image = viewport->grab().toImage();
    const QColor background = viewport->palette().color(QPalette::Base);
    const QFontMetricsF metrics(pane.textView()->textFont());
    // In a monospace font every glyph has the width of 'M', so a column number maps straight to a
    // pixel offset.
    const qreal column = metrics.horizontalAdvance(QLatin1Char('M'));
    const int lineHeight = QFontMetrics(pane.textView()->textFont()).lineSpacing();
    // Returns the pixel rectangle of columns fromColumn up to but not including toColumn on one
    // line; with a column of 8 px, cells(1, 2, 5) spans x 20 to 43.
    auto cells = [&](int line, int fromColumn, int toColumn) {
        return QRect(QPoint(int(4 + fromColumn * column), line * lineHeight),
            QPoint(int(4 + toColumn * column) - 1, (line + 1) * lineHeight - 1));
    };
    const struct
    {
        const char *what;
        QRect rect;
    } parts[] = {{"key", cells(1, 2, 5)}, {"number", cells(1, 8, 13)}, {"string", cells(2, 8, 15)}};
    for (const auto &part : parts) {
        const double contrast = contrastIn(image, part.rect, background);
        // Each part must reach a contrast of at least 3 against the base colour, and the failure
        // message names the part and its ratio.
        QVERIFY2(
            contrast >= 3.0, qPrintable(QStringLiteral("%1: contrast %2").arg(QLatin1String(part.what)).arg(contrast)));
    }
}

// Covers a body large enough to be prepared in the thread pool, and a result that arrives after
// newer content must not replace it.
void TestDetailPane::largeBodyPreparedOffMainThreadAndStaleDropped()
{
    QByteArray json = "[";
    // Builds a JSON array of 40000 small objects, commas only between elements.
    for (int i = 0; i < 40000; ++i)
        json += QByteArray(i ? "," : "") + QByteArray("{\"id\":") + QByteArray::number(i) + ",\"name\":\"n\"}";
    json += "]";
    DetailViewController pane;
    pane.setPlaceholderMessage(QStringLiteral("No response parameters"));
    pane.view()->show();
    // Kept to observe the signal; the second half clears it before the stale case.
    QSignalSpy prepared(&pane, &DetailViewController::contentPrepared);

    // While the body is prepared the placeholder says so, not that there is no body.
    pane.setContent(makeRequest(
        QStringLiteral("big"), QStringLiteral("POST"), QStringLiteral("https://h/"), json.toBase64(), kJson));
    // Right after setContent the work is still running, so the pane shows the placeholder.
    QVERIFY(pane.isPreparing());
    QCOMPARE(pane.tabView()->currentIndex(), 0);
    // The placeholder text switches to the preparing message rather than the configured "no
    // parameters" text.
    QTRY_COMPARE_WITH_TIMEOUT(pane.placeholderLabel()->text(), DetailViewController::preparingMessage(), 30000);
    QVERIFY(pane.placeholderLabel()->isVisible());
    // When preparation ends the pane moves to the text tab and the outline holds one row per array
    // element.
    QTRY_COMPARE_WITH_TIMEOUT(pane.tabView()->currentIndex(), 2, 30000);
    QVERIFY(!pane.isPreparing());
    QCOMPARE(pane.objectsOutlineView()->model()->rowCount(), 40000);
    // Clearing content restores the configured placeholder message.
    pane.setContent(nullptr);
    QCOMPARE(pane.placeholderLabel()->text(), QStringLiteral("No response parameters"));

    // A large body replaced at once by a small one: the large result is dropped when it arrives.
    prepared.clear();
    // The second large body is replaced at once by a small body that is shown synchronously.
    pane.setContent(makeRequest(
        QStringLiteral("big2"), QStringLiteral("POST"), QStringLiteral("https://h/"), json.toBase64(), kJson));
    pane.setContent(makeRequest(QStringLiteral("small"), QStringLiteral("POST"), QStringLiteral("https://h/"),
        QByteArray("small text").toBase64()));
    QCOMPARE(pane.textView()->toPlainText(), QStringLiteral("small text"));
    // Waits until every pool thread has finished, then delivers queued events so the stale result
    // has had its chance to arrive.
    QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, 60000);
    QCoreApplication::processEvents();
    QCOMPARE(pane.textView()->toPlainText(), QStringLiteral("small text"));
    // The stale result was dropped: the text is unchanged and the outline stays empty.
    QCOMPARE(pane.objectsOutlineView()->model()->rowCount(), 0);
}

// A plain text body of about 50 MiB must be prepared off the main thread and still display every
// line.
void TestDetailPane::hugeTextBodyDoesNotFreeze()
{
    QByteArray text;
    const QByteArray line = "2026-12-15 13:02:47 GET /api/v1/items?page=1 200 OK 123ms\n";
    // Appends whole lines until the size reaches 50 MiB, so the size is an exact multiple of the
    // line length.
    while (text.size() < 50 * 1024 * 1024)
        text += line;
    const QByteArray base64 = text.toBase64();
    DetailViewController pane;
    pane.view();
    pane.setContent(makeResponse(QStringLiteral("huge"), base64));
    QVERIFY(pane.isPreparing()); // the main thread only hands the work over
    QTRY_VERIFY_WITH_TIMEOUT(!pane.isPreparing(), 120000);
    QCOMPARE(pane.tabView()->currentIndex(), 2);
    // Every line ends in a newline, so the line count equals size divided by line length.
    QCOMPARE(pane.textView()->lineCount(), text.size() / line.size());
}

// Rows map a method and path to the header's labels; missing fields give empty labels.
void TestDetailPane::header_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("methodText");
    QTest::addColumn<QString>("urlText");
    QTest::newRow("plain") << "POST"
                           << "https://h/p?a=%20"
                           << "POST"
                           << "https://h/p?a=%20";
    // Only the exact upper-case method "NOTE" gets the notification labels, whatever the path.
    QTest::newRow("notification") << "NOTE"
                                  << "anything"
                                  << "REMOTE NOTIFICATION"
                                  << "Apple Push Notification Service";
    QTest::newRow("lower-case note") << "note"
                                     << "p"
                                     << "note"
                                     << "p";
    QTest::newRow("missing fields") << QString() << QString() << ""
                                    << "";
}

// The labels are hidden before any request, shown once a request is set, and hidden and emptied
// again on null.
void TestDetailPane::header()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, methodText);
    QFETCH(QString, urlText);
    DetailHeaderController header;
    header.view();
    QVERIFY(header.methodLabel()->isHidden());
    header.setRequest(makeRequest(QStringLiteral("1"), method, path, {}));
    QCOMPARE(header.methodLabel()->text(), methodText);
    QCOMPARE(header.urlLabel()->text(), urlText);
    QVERIFY(!header.methodLabel()->isHidden() && !header.urlLabel()->isHidden());
    header.setRequest(nullptr);
    QVERIFY(header.methodLabel()->isHidden() && header.urlLabel()->isHidden());
    QVERIFY(header.methodLabel()->text().isEmpty() && header.urlLabel()->text().isEmpty());
}

// Loads the split from the storyboard and drives it through selection notices and data store
// changes.
void TestDetailPane::routing()
{
    std::unique_ptr<DetailSplitController> split(
        Storyboard::main().instantiate<DetailSplitController>(QStringLiteral("DetailSplitController")));
    QVERIFY(split);
    split->view();
    DetailViewController *requestPane = split->requestDetailController();
    DetailViewController *responsePane = split->responseDetailController();
    // contentPrepared counts pushes of new content into each pane, used below to show that equal
    // content is not pushed again.
    QSignalSpy requestPushes(requestPane, &DetailViewController::contentPrepared);
    QSignalSpy responsePushes(responsePane, &DetailViewController::contentPrepared);
    QCOMPARE(responsePane->placeholderLabel()->text(), QStringLiteral("No response parameters"));
    // Both panes show a placeholder image once the split's view is loaded.
    QVERIFY(!responsePane->placeholderImageView()->pixmap().isNull());
    QVERIFY(!requestPane->placeholderImageView()->pixmap().isNull());

    auto device = std::make_shared<Device>();
    device->setUuid(QStringLiteral("device"));
    const DevicePtr devicePtr = device;
    // The store is shared across the process, so the device's data is cleared at the end of this
    // test.
    Data &data = Data::sharedInstance();
    const RequestPtr first
        = makeRequest(QStringLiteral("1"), QStringLiteral("GET"), QStringLiteral("https://h/one"), {});
    const ResponsePtr firstResponse = makeResponse(QStringLiteral("1"), QByteArray("one").toBase64());
    data.addRequest(first, devicePtr);
    data.addResponse(firstResponse, devicePtr);
    // Posts a selection of the given request for this device, as the request list would.
    auto select = [&](const RequestPtr &request) {
        post({{DataUserInfoDeviceKey, QVariant::fromValue(devicePtr)},
            {DataUserInfoRequestKey, QVariant::fromValue(request)}});
    };

    // Stored response.
    select(first);
    QCOMPARE(split->detailHeaderController()->urlLabel()->text(), QStringLiteral("https://h/one"));
    QCOMPARE(requestPane->content().get(), first.get());
    QCOMPARE(responsePane->content().get(), firstResponse.get());
    QCOMPARE(responsePane->textView()->toPlainText(), QStringLiteral("one"));

    // The same request again, as an equal copy: nothing is pushed.
    requestPushes.clear();
    responsePushes.clear();
    // A copy equal to the shown request causes no push, so the comparison is by value and not by
    // pointer.
    select(std::make_shared<Request>(*first));
    QCOMPARE(requestPushes.size(), 0);
    QCOMPARE(responsePushes.size(), 0);

    // No stored response yet: the placeholder; a response for another request changes nothing.
    const RequestPtr second
        = makeRequest(QStringLiteral("2"), QStringLiteral("POST"), QStringLiteral("https://h/two"), {});
    data.addRequest(second, devicePtr);
    select(second);
    // A request without a stored response leaves the response pane empty on its placeholder.
    QVERIFY(!responsePane->content());
    QCOMPARE(responsePane->tabView()->currentIndex(), 0);
    responsePushes.clear();
    // This response has uuid "3", which matches no selected request, so the response pane ignores
    // it.
    data.addResponse(makeResponse(QStringLiteral("3"), QByteArray("three").toBase64()), devicePtr);
    QCOMPARE(responsePushes.size(), 0);

    // The late response is adopted; an equal second one is not pushed again.
    const ResponsePtr late = makeResponse(QStringLiteral("2"), QByteArray("two").toBase64());
    data.addResponse(late, devicePtr);
    QCOMPARE(responsePane->content().get(), late.get());
    QCOMPARE(responsePane->textView()->toPlainText(), QStringLiteral("two"));
    responsePushes.clear();
    // A second response equal to the adopted one is not pushed again.
    data.addResponse(std::make_shared<Response>(*late), devicePtr);
    QCOMPARE(responsePushes.size(), 0);

    // A payload entry of the wrong type counts as absent; a notice without payload clears, twice is quiet.
    requestPushes.clear();
    // A notice with no user info clears both panes and hides the header, with a single push for
    // the request pane.
    post({});
    QVERIFY(!requestPane->content() && !responsePane->content());
    QCOMPARE(requestPane->tabView()->currentIndex(), 0);
    QVERIFY(split->detailHeaderController()->methodLabel()->isHidden());
    QCOMPARE(requestPushes.size(), 1);
    post({});
    // A request entry holding a string is treated as absent, so this notice and the repeated empty
    // one push nothing.
    post({{DataUserInfoRequestKey, QStringLiteral("not a request")}});
    QCOMPARE(requestPushes.size(), 1);

    // Torn down, the controller no longer observes.
    split.reset();
    // Posting after the split is destroyed must not reach the freed controllers.
    select(first);
    // Removes this test's records from the shared store.
    data.clearDataForDevice(devicePtr);
}

// Stored subview frames are read back when the split is created, and the middle pane gets its
// saved height.
void TestDetailPane::splitIsRestored()
{
    // Three frames as "x, y, width, height" strings; the middle one is 300 high.
    UserDefaults::standard().setStringList(QStringLiteral("NSSplitView Subview Frames DetailSplitView"),
        {QStringLiteral("0, 0, 600, 30"), QStringLiteral("0, 31, 600, 300"), QStringLiteral("0, 332, 600, 268")});
    std::unique_ptr<DetailSplitController> split(
        Storyboard::main().instantiate<DetailSplitController>(QStringLiteral("DetailSplitController")));
    // The split's view is a vertical QSplitter with three children: header, request pane, response
    // pane.
    QSplitter *splitter = qobject_cast<QSplitter *>(split->view());
    QVERIFY(splitter);
    QCOMPARE(splitter->orientation(), Qt::Vertical);
    QCOMPARE(splitter->count(), 3);
    splitter->resize(600, 600);
    splitter->show();
    QVERIFY(QTest::qWaitForWindowExposed(splitter, 30000));
    // Only the middle size is checked, since the splitter may spread the rest of the 600 pixels
    // over the other panes.
    QCOMPARE(splitter->sizes().at(1), 300);
}

// Creates the application and runs every slot of the test class.
TARVEX_TEST_MAIN(TestDetailPane)
#include "tst_detailpane.moc"
