/*
 * Tests the inspector's detail area: a DetailViewController pane that shows a request or response
 * as a placeholder, a headers outline, formatted text or a JSON tree, switched by three toggle
 * buttons over one stacked widget; the DetailHeaderController bar with method and URL; and the
 * DetailSplitController that stacks header, request and response panes and routes selections
 * posted through NotificationCenter. The helpers below build records and find widgets by object
 * name. Qt Test runs the private slots in declaration order, after initTestCase has registered the
 * scenes that Storyboard needs. Tests that add records to Data::sharedInstance clear that device
 * at their end, because the store is shared by every test.
 */
#include "appearance/Palette.h"
#include "capture/Constants.h"
#include "capture/Data.h"
#include "capture/MessageDecoder.h"
#include "inspector/detail/DetailHeaderController.h"
#include "inspector/detail/DetailScenes.h"
#include "inspector/detail/DetailSplitController.h"
#include "inspector/detail/DetailViewController.h"
#include "inspector/detail/JsonLineRule.h"
#include "inspector/detail/OutlineDataSource.h"
#include "inspector/detail/PlaceholderImageView.h"
#include "inspector/requests/RequestScenes.h"
#include "inspector/requests/RequestTableView.h"
#include "inspector/requests/RequestViewController.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Storyboard.h"
#include "tests/inspector/PaletteFixtures.h"
#include "tests/support/NamedChild.h"
#include "tests/support/TestMain.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QThreadPool>
#include <QTreeView>

#include <optional>

using namespace tarvex;
using tarvex::test::namedChild;
using Mode = DetailViewController::ToggleMode;

namespace {

// Builds a standalone Request. The body stays the base64 text a device sends, so each test
// controls exactly what the pane's decoder sees. The headers default to empty, which leaves no
// Content-Type.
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

// The status is fixed at 200. No method or path is set, so a response can never take the GET query
// path that bodies_data checks.
std::shared_ptr<Response> makeResponse(
    const QString &uuid, const QByteArray &base64Body, const QJsonObject &headers = {})
{
    auto response = std::make_shared<Response>();
    response->setUuid(uuid);
    response->setStatusCode(200);
    response->setBody(base64Body);
    response->setHeaders(headers);
    return response;
}

// The header object that marks a body as JSON. Only this exact key spelling counts, as the
// "lower-case name" row of contentType_data shows.
const QJsonObject kJson {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};

// Posts the selection notice with no sender, as the request list does. An empty map stands for
// "nothing selected" and clears the panes (see routing).
void post(const QVariantMap &userInfo)
{
    NotificationCenter::defaultCenter().post(
        QStringLiteral("RequestViewControllerDidSelectRequest"), nullptr, userInfo);
}

// The outlets of the layouts and the panes of the detail area, by the names they are given.
QAbstractButton *headersButton(DetailViewController &pane)
{
    // Each lookup goes through pane.view(), so every test reads the widgets of the loaded view
    // tree and never a detached copy.
    return namedChild<QAbstractButton>(pane.view(), QStringLiteral("headersButton"));
}
QAbstractButton *textButton(DetailViewController &pane)
{
    return namedChild<QAbstractButton>(pane.view(), QStringLiteral("textButton"));
}
QAbstractButton *jsonButton(DetailViewController &pane)
{
    return namedChild<QAbstractButton>(pane.view(), QStringLiteral("jsonButton"));
}
QList<QAbstractButton *> toggleButtons(DetailViewController &pane)
{
    return {headersButton(pane), textButton(pane), jsonButton(pane)};
}
// The tests read its index as 0 for the placeholder, 1 for the headers outline, 2 for the text
// view and 3 for the object tree.
QStackedWidget *tabView(DetailViewController &pane)
{
    return namedChild<QStackedWidget>(pane.view(), QStringLiteral("tabView"));
}
AttributedTextView *textView(DetailViewController &pane)
{
    return namedChild<AttributedTextView>(pane.view(), QStringLiteral("textView"));
}
QTreeView *headersOutlineView(DetailViewController &pane)
{
    return namedChild<QTreeView>(pane.view(), QStringLiteral("headersOutlineView"));
}
QTreeView *objectsOutlineView(DetailViewController &pane)
{
    return namedChild<QTreeView>(pane.view(), QStringLiteral("objectsOutlineView"));
}
PlaceholderImageView *placeholderImageView(DetailViewController &pane)
{
    return namedChild<PlaceholderImageView>(pane.view(), QStringLiteral("placeholderImageView"));
}
QLabel *placeholderLabel(DetailViewController &pane)
{
    return namedChild<QLabel>(pane.view(), QStringLiteral("placeholderLabel"));
}
QLabel *methodLabel(DetailHeaderController &header)
{
    return namedChild<QLabel>(header.view(), QStringLiteral("methodLabel"));
}
QLabel *urlLabel(DetailHeaderController &header)
{
    return namedChild<QLabel>(header.view(), QStringLiteral("urlLabel"));
}
DetailHeaderController *detailHeaderController(DetailSplitController &split)
{
    // The accessor and the named child are one object.
    DetailHeaderController *pane = split.detailHeaderController();
    // When the accessor and the named child differ, nullptr is returned, so the test fails at the
    // next dereference instead of checking the wrong object.
    return pane == namedChild<DetailHeaderController>(&split, QStringLiteral("detailHeaderController")) ? pane
                                                                                                        : nullptr;
}
DetailViewController *requestDetailController(DetailSplitController &split)
{
    // The accessor and the named child are one object.
    DetailViewController *pane = split.requestDetailController();
    // Same cross-check as for the header: a mismatch yields nullptr.
    return pane == namedChild<DetailViewController>(&split, QStringLiteral("requestDetailController")) ? pane : nullptr;
}
DetailViewController *responseDetailController(DetailSplitController &split)
{
    // The accessor and the named child are one object.
    DetailViewController *pane = split.responseDetailController();
    // Same cross-check, for the lower pane.
    return pane == namedChild<DetailViewController>(&split, QStringLiteral("responseDetailController")) ? pane
                                                                                                        : nullptr;
}
RequestTableView *tableView(RequestViewController &list)
{
    // The list's table, used to drive the selection with the keyboard.
    return namedChild<RequestTableView>(list.view(), QStringLiteral("tableView"));
}

} // namespace

// Data-driven tests come in pairs: a slot ending in _data fills the rows, and the slot without the
// suffix runs once per row.
class TestDetailPane : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every other slot, so each Storyboard::main().instantiate call below finds
    // its scenes.
    void initTestCase()
    {
        registerDetailScenes();
        registerRequestScenes();
        // An empty starter is passed, so building a RequestViewController here starts no device
        // link.
        RequestViewController::setDeviceLinkStarter({});
    }

    void initialState();
    void contentType_data();
    void contentType();
    void bodies_data();
    void bodies();
    void modeSwitchesByButtons();
    void jsonButtonOnButDisabledStaysReadable();
    void jsonTextIsColouredInMonospace();
    void coloursReadOnThePalette_data();
    void coloursReadOnThePalette();
    void largeBodyPreparedOffMainThreadAndStaleDropped();
    void steppingThroughLargeBodiesPreparesTheLast();
    void hugeTextBodyDoesNotFreeze();
    void headerValuesReadAsTheBodyDoes_data();
    void headerValuesReadAsTheBodyDoes();
    void header_data();
    void header();
    void routing();
    void missingSceneLeavesItsPaneEmpty_data();
    void missingSceneLeavesItsPaneEmpty();
    void splitIsRestored();
};

// A fresh pane with no record: placeholder tab, JSON button disabled, Text checked.
void TestDetailPane::initialState()
{
    DetailViewController pane;
    // Set before the view is first built, so the view picks the message up when it is created.
    pane.setPlaceholderMessage(QStringLiteral("No request parameters"));
    // Builds the view, which copies the stored message into the placeholder label.
    pane.view();
    QCOMPARE(tabView(pane)->currentIndex(), 0);
    QVERIFY(!jsonButton(pane)->isEnabled());
    QVERIFY(textButton(pane)->isChecked());
    QVERIFY(!headersButton(pane)->isChecked());
    QCOMPARE(placeholderLabel(pane)->text(), QStringLiteral("No request parameters"));
    // The pane's view enforces a minimum height of 220.
    QCOMPARE(pane.view()->minimumHeight(), 220);
    // A later message reaches the field, not the screen.
    pane.setPlaceholderMessage(QStringLiteral("later"));
    QCOMPARE(placeholderLabel(pane)->text(), QStringLiteral("No request parameters"));
}

// The JSON check matches only the exact key "Content-Type". The value is compared without regard
// to case, and anything after ';' is ignored. text/javascript counts as JSON; "+json" vendor types
// and non-string values do not.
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

void TestDetailPane::contentType()
{
    QFETCH(QJsonObject, headers);
    QFETCH(bool, json);
    // A static check on the headers alone; no view or record is needed.
    QCOMPARE(DetailViewController::headersContainJSONContent(headers), json);
}

void TestDetailPane::bodies_data()
{
    QTest::addColumn<bool>("isResponse");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("headers");
    QTest::addColumn<QByteArray>("body"); // base64 text as sent
    QTest::addColumn<int>("mode");
    // The tab index the pane must land on, using the 0 to 3 meaning noted at tabView.
    QTest::addColumn<int>("expectedTab");
    QTest::addColumn<bool>("jsonEnabled");
    // The mode after the record is set; it can differ from the mode requested in the "mode"
    // column.
    QTest::addColumn<int>("expectedMode");
    QTest::addColumn<QString>("textContains");

    const QString url = QStringLiteral("https://example.com/items");
    const QByteArray jsonBody = QByteArray("{\"a\":1,\"s\":\"x\"}").toBase64();
    const QByteArray textBody = QByteArray("hello world").toBase64();
    // ToggleMode values are stored as int so they fit the int columns, and are cast back with
    // Mode(mode) in bodies.
    const int text = int(Mode::Text);
    const int json = int(Mode::JSON);
    const int headers = int(Mode::Headers);

    // A JSON body in Text mode goes to tab 2, pretty-printed with " : " between key and value.
    QTest::newRow("json body") << false << "POST" << url << kJson << jsonBody << text << 2 << true << text
                               << "\"a\" : 1";
    // In JSON mode the same body goes to the tree on tab 3. textContains is empty, so the text is
    // not checked.
    QTest::newRow("json body, json mode")
        << false << "POST" << url << kJson << jsonBody << json << 3 << true << json << "";
    // A vendor type is not JSON: the raw body appears as text and the JSON button stays disabled.
    QTest::newRow("vendor type is text") << false << QStringLiteral("POST") << url
                                         << QJsonObject {{QStringLiteral("Content-Type"),
                                                QStringLiteral("application/vnd.api+json")}}
                                         << jsonBody << text << 2 << false << text << "{\"a\":1";
    // An empty body shows the placeholder even when the headers say JSON.
    QTest::newRow("empty json body") << false << "POST" << url << kJson << QByteArray() << text << 0 << false << text
                                     << "";
    // A body that does not parse as JSON keeps JSON mode, but shows the placeholder with the
    // button disabled.
    QTest::newRow("invalid json keeps json mode")
        << false << "POST" << url << kJson << QByteArray("e30sLA==") << json << 0 << false << json << "";
    // A plain body received in JSON mode falls back to Text mode and is shown.
    QTest::newRow("text body leaves json mode")
        << false << "POST" << url << QJsonObject {} << textBody << json << 2 << false << text << "hello world";
    // The next rows check that the decoder is strict: input that is not base64, lacks padding, has
    // padding in the middle, uses the URL-safe alphabet, contains a line break or decodes to bytes
    // that are not UTF-8 all end on the placeholder rather than showing partial text.
    QTest::newRow("not base64") << false << "POST" << url << QJsonObject {} << QByteArray("@@not base64@@") << text << 0
                                << false << text << "";
    QTest::newRow("unpadded base64") << false << "POST" << url << QJsonObject {} << QByteArray("aGVsbG8gdW5wYWRkZWQ")
                                     << text << 0 << false << text << "";
    // Integers wider than 64 bits keep every digit. The keys come out sorted, "e" before "id",
    // with two-space indent and a trailing newline.
    QTest::newRow("integer beyond 64 bits")
        << false << "POST" << url << kJson
        << QByteArray("{\"id\":12345678901234567890,\"e\":100000000000000000000}").toBase64() << text << 2 << true
        << text << "\"e\" : 100000000000000000000,\n  \"id\" : 12345678901234567890\n";
    QTest::newRow("padding inside") << false << "POST" << url << QJsonObject {} << QByteArray("aGk=aGk=") << text << 0
                                    << false << text << "";
    QTest::newRow("url-safe alphabet") << false << "POST" << url << QJsonObject {} << QByteArray("aGk_") << text << 0
                                       << false << text << "";
    // Correctly padded standard base64, with zero, one or two '=' characters, decodes and shows
    // the text given in the row.
    QTest::newRow("no padding needed") << false << "POST" << url << QJsonObject {} << QByteArray("aGVsbG8gcGFk") << text
                                       << 2 << false << text << "hello pad";
    QTest::newRow("one padding") << false << "POST" << url << QJsonObject {} << QByteArray("aGk=") << text << 2 << false
                                 << text << "hi";
    QTest::newRow("two paddings") << false << "POST" << url << QJsonObject {} << QByteArray("aA==") << text << 2
                                  << false << text << "h";
    QTest::newRow("base64 with line break")
        << false << "POST" << url << QJsonObject {} << QByteArray("aGVs\nbG8=") << text << 0 << false << text << "";
    QTest::newRow("not utf-8") << false << "POST" << url << QJsonObject {} << QByteArray("\xff\xfe\xfd").toBase64()
                               << text << 0 << false << text << "";
    // Nesting 5000 levels deep is refused: placeholder, and the JSON button stays disabled
    // although the content type is JSON.
    QTest::newRow("nested thousands deep")
        << false << "POST" << url << kJson << QByteArray(QByteArray(5000, '[') + QByteArray(5000, ']')).toBase64()
        << text << 0 << false << text << "";
    // For an upper-case GET, the URL's query items become a JSON object whose values are strings.
    // This enables the JSON button without any Content-Type, and the body is not shown.
    QTest::newRow("GET with query") << false << "GET" << url + QStringLiteral("?a=1&b=2") << QJsonObject {} << textBody
                                    << text << 2 << true << text << "\"b\" : \"2\"";
    // A GET with no query shows the placeholder even though a body is present.
    QTest::newRow("GET without query") << false << "GET" << url << QJsonObject {} << textBody << text << 0 << false
                                       << text << "";
    // The method match is case-sensitive: "get" is handled like any other method, so the body is
    // shown as text.
    QTest::newRow("lower-case get") << false << "get" << url + QStringLiteral("?a=1") << QJsonObject {} << textBody
                                    << text << 2 << false << text << "hello world";
    // A URL that cannot be parsed yields no query, and the body is shown instead.
    QTest::newRow("GET with unparsable URL")
        << false << "GET"
        << "http://exa mple.com/?a=1" << QJsonObject {} << textBody << text << 2 << false << text << "hello world";
    // A response has no method or path, so its body is shown.
    QTest::newRow("response never gets the query")
        << true << ""
        << "" << QJsonObject {} << textBody << text << 2 << false << text << "hello world";
    // Headers mode with no headers still selects tab 1 rather than the placeholder.
    QTest::newRow("headers mode without headers")
        << false << "POST" << url << QJsonObject {} << QByteArray() << headers << 1 << false << headers << "";
}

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
    // The mode is set before the content so that setContent applies it, and may override it as the
    // rows expect.
    pane.setToggleIndex(Mode(mode));
    std::shared_ptr<const Displayable> record;
    if (isResponse)
        record = makeResponse(QStringLiteral("r"), body, headers);
    else
        record = makeRequest(QStringLiteral("r"), method, path, body, headers);
    pane.setContent(record);

    QCOMPARE(tabView(pane)->currentIndex(), expectedTab);
    QCOMPARE(jsonButton(pane)->isEnabled(), jsonEnabled);
    QCOMPARE(int(pane.toggleIndex()), expectedMode);
    // Button i (headers, text, json) must be checked exactly when i + 1 equals the mode, so the
    // test requires Headers, Text and JSON to be 1, 2 and 3.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(toggleButtons(pane).at(i)->isChecked(), i + 1 == expectedMode);
    // Rows with an empty textContains skip the text check, because their text view is not the tab
    // shown.
    if (!textContains.isEmpty())
        QVERIFY2(textView(pane)->toPlainText().contains(textContains), qPrintable(textView(pane)->toPlainText()));
}

void TestDetailPane::modeSwitchesByButtons()
{
    DetailViewController pane;
    // Shown so that mouse clicks reach the buttons.
    pane.view()->show();
    // No record: the placeholder in every mode, the buttons still follow the mode.
    QTest::mouseClick(headersButton(pane), Qt::LeftButton);
    QCOMPARE(pane.toggleIndex(), Mode::Headers);
    QVERIFY(headersButton(pane)->isChecked());
    // With no record, choosing Headers still shows the placeholder.
    QCOMPARE(tabView(pane)->currentIndex(), 0);

    // The Headers mode chosen earlier stays in force, so the new record opens on the headers
    // outline with its one header.
    pane.setContent(makeRequest(QStringLiteral("1"), QStringLiteral("GET"), QStringLiteral("https://h/p?x=1"), {},
        {{QStringLiteral("Accept"), QStringLiteral("*/*")}}));
    QCOMPARE(tabView(pane)->currentIndex(), 1);
    QCOMPARE(headersOutlineView(pane)->model()->rowCount(), 1);
    // In JSON mode this GET's query becomes the tree, with its single key x in the first row.
    QTest::mouseClick(jsonButton(pane), Qt::LeftButton);
    QCOMPARE(tabView(pane)->currentIndex(), 3);
    QCOMPARE(objectsOutlineView(pane)->model()->index(0, 0).data().toString(), QStringLiteral("x"));
    QTest::mouseClick(textButton(pane), Qt::LeftButton);
    QCOMPARE(tabView(pane)->currentIndex(), 2);
    // Clicking the chosen button again keeps it on.
    QTest::mouseClick(textButton(pane), Qt::LeftButton);
    QVERIFY(textButton(pane)->isChecked());

    // Clearing the content resets to Text mode, the placeholder and a disabled JSON button.
    pane.setContent(nullptr);
    QCOMPARE(tabView(pane)->currentIndex(), 0);
    QVERIFY(!jsonButton(pane)->isEnabled());
    QVERIFY(textButton(pane)->isChecked());
}

// Checks rendering: a JSON button that stays checked while disabled must still look filled and
// keep a legible title that differs from an enabled one.
void TestDetailPane::jsonButtonOnButDisabledStaysReadable()
{
    DetailViewController pane;
    pane.view()->resize(500, 400);
    pane.view()->show();
    // The grab below needs a window that has been exposed and painted.
    QVERIFY(QTest::qWaitForWindowExposed(pane.view()));
    pane.setContent(makeRequest(QStringLiteral("1"), QStringLiteral("POST"), QStringLiteral("https://h/"),
        QByteArray(R"({"a":1})").toBase64(), kJson));
    // Polled, because the button's state may only settle after pending events are processed.
    QTRY_VERIFY(jsonButton(pane)->isEnabled());
    QTest::mouseClick(jsonButton(pane), Qt::LeftButton);
    QCOMPARE(pane.toggleIndex(), Mode::JSON);
    // A JSON body that does not parse keeps the mode: the button stays on, and is disabled.
    pane.setContent(makeRequest(QStringLiteral("2"), QStringLiteral("POST"), QStringLiteral("https://h/"),
        QByteArray("{not json").toBase64(), kJson));
    QTRY_VERIFY(!jsonButton(pane)->isEnabled());
    QVERIFY(jsonButton(pane)->isChecked());

    QAbstractButton *button = jsonButton(pane);
    const QImage image = button->grab().toImage();
    // grab() returns device pixels, so every logical coordinate is multiplied by this ratio.
    const qreal scale = image.devicePixelRatio();
    // The fill, beside the centred title; the title, the middle of the button.
    const QColor fill = image.pixelColor(QPointF(QPointF(6, button->height() / 2.0) * scale).toPoint());
    // The fill six pixels in from the left must be within a contrast of 1.1 of the navy palette
    // colour.
    QVERIFY2(test::contrast(fill, Palette::tarvex_navyColor()) < 1.1, qPrintable(fill.name()));
    // The title area is the middle half of the width, inset 3 pixels top and bottom. For a 100 x
    // 24 button at scale 1 this is x 25 to 75 and y 3 to 21.
    const QRect title = QRectF(
        QPointF(button->width() * 0.25, 3) * scale, QSizeF(button->width() * 0.5, button->height() - 6) * scale)
                            .toAlignedRect();
    // Some pixel in the title must reach a contrast of at least 3 against the fill.
    const double ratio = test::strongestContrast(image, title, fill);
    QVERIFY2(ratio >= 3.0, qPrintable(QString::number(ratio)));
    // Still told apart from the white title of an enabled button.
    int lightest = 0;
    for (int y = title.top(); y <= title.bottom(); ++y) {
        for (int x = title.left(); x <= title.right(); ++x)
            lightest = std::max(lightest, image.pixelColor(x, y).lightness());
    }
    // No title pixel may reach a lightness of 250, so the disabled title is never as light as
    // white.
    QVERIFY2(lightest < 250, qPrintable(QString::number(lightest)));
}

void TestDetailPane::jsonTextIsColouredInMonospace()
{
    DetailViewController pane;
    pane.view();
    pane.setContent(makeRequest(QStringLiteral("1"), QStringLiteral("POST"), QStringLiteral("https://h/"),
        QByteArray("{\"k\":\"v\",\"n\":2,\"q\":\"a\\\"b\"}").toBase64(), kJson));
    const AttributedText *text = textView(pane)->attributedText();
    QVERIFY(text);
    // The pretty-printed form: two-space indent, " : " separators, one key per line, a closing
    // newline, and the escaped quote kept.
    QCOMPARE(text->toString(), QStringLiteral("{\n  \"k\" : \"v\",\n  \"n\" : 2,\n  \"q\" : \"a\\\"b\"\n}\n"));
    // Colouring is attached per line through this exact function, which is compared by address.
    QVERIFY(text->lineRule == &JsonLineRule::colourLine);
    // On a light base the colours are the palette's own.
    const auto colours = DetailViewController::jsonColours(Qt::white);
    QCOMPARE(colours.key, Palette::tarvex_darkRedColor());
    QCOMPARE(colours.string, Palette::tarvex_navyColor());
    QCOMPARE(colours.other, Palette::tarvex_darkGreenColor());
    // JSON text uses a fixed-pitch font, which the column arithmetic in coloursReadOnThePalette
    // relies on.
    QVERIFY(QFontInfo(textView(pane)->textFont()).fixedPitch());
}

// Scheme 0 is light, 1 is dark on the views, 2 is a dark application palette set after the views
// are shown, and 3 is dark with clearly lighter alternate rows.
void TestDetailPane::coloursReadOnThePalette_data()
{
    QTest::addColumn<int>("scheme");
    QTest::newRow("light") << 0;
    QTest::newRow("dark, set on the view") << 1;
    QTest::newRow("dark, the application's, switched to while shown") << 2;
    QTest::newRow("dark, alternate rows clearly lighter") << 3;
}

void TestDetailPane::coloursReadOnThePalette()
{
    QFETCH(int, scheme);
    // Starts from the application palette and overrides only the roles each scheme needs.
    QPalette palette = QApplication::palette();
    if (scheme == 1) {
        // Fusion's colours as a dark scheme sets them.
        palette.setColor(QPalette::Window, QColor(53, 53, 53));
        palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
        palette.setColor(QPalette::Base, QColor(35, 35, 35));
        palette.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
        palette.setColor(QPalette::Text, QColor(230, 230, 230));
        palette.setColor(QPalette::Button, QColor(53, 53, 53));
        palette.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    } else if (scheme == 3) {
        palette.setColor(QPalette::Window, QColor(45, 45, 45));
        palette.setColor(QPalette::WindowText, QColor(220, 220, 220));
        palette.setColor(QPalette::Base, QColor(30, 30, 30));
        palette.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
        palette.setColor(QPalette::Text, QColor(220, 220, 220));
    } else if (scheme == 0) {
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::Text, Qt::black);
    }
    // On a dark surface every colour drawn in code reaches the readable-colour rule's contrast; on a
    // light one the palette's own colours stay, and read.
    const double minimum = scheme == 0 ? 3.0 : 4.0;
    // Logs the measured value before failing, so a failure shows how far short the contrast fell.
    auto check = [minimum](const QImage &image, const QRect &rect, const QColor &surface, const char *what) {
        const double contrast = test::strongestContrast(image, rect, surface);
        if (contrast < minimum)
            qWarning("%s: contrast %.2f", what, contrast);
        return contrast >= minimum;
    };

    DetailViewController pane;
    DetailHeaderController header;
    // Created only for scheme 2, and destroyed when the test function returns.
    std::optional<test::ScopedPalette> applicationScheme;
    // Scheme 2 leaves the widget palettes unset, so the widgets follow the application palette.
    if (scheme != 2) {
        pane.view()->setPalette(palette);
        header.view()->setPalette(palette);
    }
    pane.view()->resize(500, 300);
    pane.view()->show();
    header.view()->resize(500, 30);
    header.view()->show();
    QVERIFY(QTest::qWaitForWindowExposed(pane.view(), 30000));
    QVERIFY(QTest::qWaitForWindowExposed(header.view(), 30000));
    if (scheme == 2) {
        applicationScheme.emplace(test::darkPalette());
        // The new scheme reaches the widgets through posted events.
        const QColor base = test::darkPalette().color(QPalette::Base);
        QTRY_COMPARE_WITH_TIMEOUT(textView(pane)->palette().color(QPalette::Base), base, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(objectsOutlineView(pane)->palette().color(QPalette::Base), base, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(header.view()->palette().color(QPalette::Base), base, 30000);
    }
    pane.setContent(makeRequest(QStringLiteral("1"), QStringLiteral("POST"), QStringLiteral("https://h/"),
        QByteArray("{\"n\":12345,\"s\":\"abcde\",\"t\":\"x\",\"u\":[1,2]}").toBase64(), kJson));
    header.setRequest(makeRequest(QStringLiteral("1"), QStringLiteral("POST"), QStringLiteral("https://h/"), {}));
    // The default Text mode together with a JSON body gives tab 2.
    QCOMPARE(tabView(pane)->currentIndex(), 2);

    // Lines: {, "n" : 12345, "s" : "abcde", ... Key columns 2-4, value columns 8-12; the text view
    // draws four pixels in from its left edge.
    QWidget *viewport = textView(pane)->viewport();
    const QImage image = viewport->grab().toImage();
    const QColor background = viewport->palette().color(QPalette::Base);
    const QFontMetricsF metrics(textView(pane)->textFont());
    // In the fixed-pitch font every character has the advance of 'M', which is one column.
    const qreal column = metrics.horizontalAdvance(QLatin1Char('M'));
    const int lineHeight = QFontMetrics(textView(pane)->textFont()).lineSpacing();
    // Turns a line and a half-open range of columns into pixels. With a column of 8 and a line
    // height of 16, cells(1, 2, 5) spans x 20 to 43 and y 16 to 31.
    auto cells = [&](int line, int fromColumn, int toColumn) {
        return QRect(QPoint(int(4 + fromColumn * column), line * lineHeight),
            QPoint(int(4 + toColumn * column) - 1, (line + 1) * lineHeight - 1));
    };
    QVERIFY(check(image, cells(1, 2, 5), background, "key"));
    QVERIFY(check(image, cells(1, 8, 13), background, "number"));
    QVERIFY(check(image, cells(2, 8, 15), background, "string"));

    // The method in the header bar.
    QLabel *method = methodLabel(header);
    const QImage bar = header.view()->grab().toImage();
    QVERIFY(check(bar, method->geometry(), header.view()->palette().color(QPalette::Window), "method"));

    // The type column of the tree, on plain and on alternate rows.
    QTest::mouseClick(jsonButton(pane), Qt::LeftButton);
    QCOMPARE(tabView(pane)->currentIndex(), 3);
    QTreeView *tree = objectsOutlineView(pane);
    // Alternate rows are required, so odd rows are measured on AlternateBase.
    QVERIFY(tree->alternatingRowColors());
    const QImage rows = tree->viewport()->grab().toImage();
    // The four rows are the body's four top-level keys.
    for (int row = 0; row < 4; ++row) {
        const QRect cell = tree->visualRect(tree->model()->index(row, OutlineDataSource::TypeColumn));
        const QColor surface = tree->palette().color(row % 2 ? QPalette::AlternateBase : QPalette::Base);
        // First confirms that the pixel near the cell's right edge is the expected row colour, so
        // the contrast is measured on the surface actually drawn. The x is clamped because the
        // cell may extend past the viewport.
        QCOMPARE(rows.pixelColor(std::min(cell.right(), rows.width()) - 2, cell.top() + 1), surface);
        QVERIFY(check(rows, cell, surface, row % 2 ? "type, alternate row" : "type"));
    }
}

// Builds a 40000-element array, large enough that the pane prepares it off the main thread.
void TestDetailPane::largeBodyPreparedOffMainThreadAndStaleDropped()
{
    QByteArray json = "[";
    for (int i = 0; i < 40000; ++i)
        json += QByteArray(i ? "," : "") + QByteArray("{\"id\":") + QByteArray::number(i) + ",\"name\":\"n\"}";
    json += "]";
    DetailViewController pane;
    pane.setPlaceholderMessage(QStringLiteral("No response parameters"));
    pane.view()->show();
    QSignalSpy prepared(&pane, &DetailViewController::contentPrepared);

    // While the body is prepared the placeholder says so, not that there is no body.
    pane.setContent(makeRequest(
        QStringLiteral("big"), QStringLiteral("POST"), QStringLiteral("https://h/"), json.toBase64(), kJson));
    // setContent returns at once, with the work handed over and the placeholder still on tab 0.
    QVERIFY(pane.isPreparing());
    QCOMPARE(tabView(pane)->currentIndex(), 0);
    // While preparing, the placeholder shows preparingMessage instead of the configured "no body"
    // message.
    QTRY_COMPARE_WITH_TIMEOUT(placeholderLabel(pane)->text(), DetailViewController::preparingMessage(), 30000);
    QVERIFY(placeholderLabel(pane)->isVisible());
    // When the result arrives, the pane switches to the text tab and the tree holds all 40000
    // rows.
    QTRY_COMPARE_WITH_TIMEOUT(tabView(pane)->currentIndex(), 2, 30000);
    QVERIFY(!pane.isPreparing());
    QCOMPARE(objectsOutlineView(pane)->model()->rowCount(), 40000);
    pane.setContent(nullptr);
    // Clearing the content brings back the configured placeholder message.
    QCOMPARE(placeholderLabel(pane)->text(), QStringLiteral("No response parameters"));

    // A large body replaced at once by a small one: the large result is dropped when it arrives.
    prepared.clear();
    pane.setContent(makeRequest(
        QStringLiteral("big2"), QStringLiteral("POST"), QStringLiteral("https://h/"), json.toBase64(), kJson));
    pane.setContent(makeRequest(QStringLiteral("small"), QStringLiteral("POST"), QStringLiteral("https://h/"),
        QByteArray("small text").toBase64()));
    // The small body is shown immediately, while the large one is still being prepared.
    QCOMPARE(textView(pane)->toPlainText(), QStringLiteral("small text"));
    // Waits until the pool is idle, so the large job has finished and queued its result.
    QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, 60000);
    // Delivers that queued result, which must be dropped because a newer record has replaced it.
    QCoreApplication::processEvents();
    QCOMPARE(textView(pane)->toPlainText(), QStringLiteral("small text"));
    // The dropped result never reaches the tree, which stays empty for the text body.
    QCOMPARE(objectsOutlineView(pane)->model()->rowCount(), 0);
}

void TestDetailPane::steppingThroughLargeBodiesPreparesTheLast()
{
    // Eight requests of 20 MB JSON bodies, stepped through with the Down key faster than one is prepared.
    auto body = [](int marker) {
        // The first element carries the marker, so the text shows which body ended up displayed.
        QByteArray json = "[{\"row\":" + QByteArray::number(marker) + "}";
        // Appends objects until the JSON reaches 20 MiB.
        for (int i = 0; json.size() < 20 * 1024 * 1024; ++i)
            json += ",{\"id\":" + QByteArray::number(i) + ",\"name\":\"user\",\"tags\":[\"a\",\"b\"]}";
        return QByteArray(json + "]").toBase64();
    };
    // Only two bodies are built and shared among the requests, to save memory. Request r0 gets the
    // body with marker 0.
    const QByteArray others = body(1);
    const QByteArray last = body(0);
    auto stepping = std::make_shared<Device>();
    stepping->setUuid(QStringLiteral("stepping"));
    const DevicePtr device = stepping;
    QList<RequestPtr> requests;
    for (int i = 0; i < 8; ++i) {
        auto request = makeRequest(QStringLiteral("r%1").arg(i), QStringLiteral("POST"),
            QStringLiteral("https://h/%1").arg(i), i == 0 ? last : others, kJson);
        // The dates are one second apart, so r7 is the newest and r0 the oldest.
        request->setDate(QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC).addSecs(i));
        requests.append(request);
        Data::sharedInstance().addRequest(request, device);
    }

    std::unique_ptr<RequestViewController> list(
        Storyboard::main().instantiate<RequestViewController>(QStringLiteral("RequestViewController")));
    std::unique_ptr<DetailSplitController> split(
        Storyboard::main().instantiate<DetailSplitController>(QStringLiteral("DetailSplitController")));
    list->view()->resize(300, 500);
    list->view()->show();
    split->view()->resize(600, 600);
    split->view()->show();
    QVERIFY(QTest::qWaitForWindowExposed(split->view(), 30000));
    QVERIFY(QTest::qWaitForWindowExposed(list->view(), 30000));
    DetailViewController *pane = requestDetailController(*split);

    // The newest request, at the top, is selected with its device.
    NotificationCenter::defaultCenter().post(QStringLiteral("DeviceViewControllerDidSelectDevice"), nullptr,
        {{DataUserInfoDeviceKey, QVariant::fromValue(device)}});
    // Selecting the device selects the newest request, r7, which starts preparing at once.
    QCOMPARE(pane->content().get(), requests.last().get());
    QVERIFY(pane->isPreparing());
    RequestTableView *table = tableView(*list);
    table->activateWindow();
    table->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(table->hasFocus(), 30000);
    // Seven presses of Down move from row 0 to row 7, the oldest request r0, far faster than one
    // body is prepared.
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(table, Qt::Key_Down);
    QCOMPARE(table->selectionModel()->selectedRows().value(0).row(), 7);
    QCOMPARE(pane->content().get(), requests.first().get());

    QTRY_VERIFY_WITH_TIMEOUT(!pane->isPreparing(), 120000);
    QCOMPARE(tabView(*pane)->currentIndex(), 2);
    QCOMPARE(textView(*pane)->lineText(2), QStringLiteral("    \"row\" : 0"));
    // The tree's first row carries the path "@self[0]", so the tree also came from the last
    // preparation.
    QCOMPARE(objectsOutlineView(*pane)->model()->index(0, 0).data(OutlineDataSource::PathRole).toString(),
        QStringLiteral("@self[0]"));
    // The first preparation was stopped for the next, the six between never began, and the last ran to
    // its end. At most: the first may have ended before it was told to stop.
    const DetailViewController::PreparationCounts counts = pane->preparationCounts();
    QVERIFY2(counts.begun <= 2 && counts.finished <= 2 && counts.finished >= 1,
        qPrintable(QStringLiteral("begun %1, finished %2").arg(counts.begun).arg(counts.finished)));
    // Lets every background job end before the shared data is cleared for the next test.
    QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, 60000);
    Data::sharedInstance().clearDataForDevice(device);
}

void TestDetailPane::hugeTextBodyDoesNotFreeze()
{
    QByteArray text;
    // The text is built from whole copies of one line, so the line count is an exact division.
    const QByteArray line = "2026-12-15 13:02:47 GET /api/v1/items?page=1 200 OK 123ms\n";
    while (text.size() < 50 * 1024 * 1024)
        text += line;
    const QByteArray base64 = text.toBase64();
    DetailViewController pane;
    pane.view();
    // A response of about 50 MB, with no Content-Type, is shown as plain text.
    pane.setContent(makeResponse(QStringLiteral("huge"), base64));
    QVERIFY(pane.isPreparing()); // the main thread only hands the work over
    QTRY_VERIFY_WITH_TIMEOUT(!pane.isPreparing(), 120000);
    QCOMPARE(tabView(pane)->currentIndex(), 2);
    // The view reports one line per copy of the source line.
    QCOMPARE(textView(pane)->lineCount(), text.size() / line.size());
}

void TestDetailPane::headerValuesReadAsTheBodyDoes_data()
{
    QTest::addColumn<QByteArray>("value"); // as the device sends it
    QTest::addColumn<QString>("shown");
    QTest::newRow("integer beyond doubles") << QByteArray("12345678901234567890") << "12345678901234567890";
    QTest::newRow("64-bit limit") << QByteArray("-9223372036854775808") << "-9223372036854775808";
    QTest::newRow("small integer") << QByteArray("42") << "42";
    QTest::newRow("fraction") << QByteArray("1.5") << "1.5";
    QTest::newRow("text") << QByteArray("\"a\\\"b\"") << "a\"b";
    // A JSON true appears in the headers outline as "1".
    QTest::newRow("true") << QByteArray("true") << "1";
    // Nested values are shown compactly with sorted keys, and the large integer keeps its digits.
    QTest::newRow("nested") << QByteArray("{\"n\":12345678901234567890,\"a\":[1,\"x\",{}]}")
                            << "{\"a\":[1,\"x\",{}],\"n\":12345678901234567890}";
}

void TestDetailPane::headerValuesReadAsTheBodyDoes()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, shown);
    // The message as the device link reads it, the same number in the headers and in the body.
    const QByteArray body = "{\"v\":" + value + "}";
    const QByteArray message = R"({"request":{"device":{"uuid":"D"},"request":{"uuid":"r","method":"POST",)"
                               R"("path":"https://h/","headers":{"Content-Type":"application/json","X-Value":)"
        + value + R"(},"body":")" + body.toBase64() + R"("}}})";
    QByteArray padded = message;
    // The decoder is given the message length but reads from a buffer extended by
    // MessageDecoder::padding() zero bytes.
    padded.append(QByteArray(MessageDecoder::padding(), '\0'));
    const DecodedMessage decoded = MessageDecoder::read(padded.constData(), message.size());
    QVERIFY(decoded.request);

    DetailViewController pane;
    pane.view()->show();
    pane.setContent(decoded.request);
    QTest::mouseClick(headersButton(pane), Qt::LeftButton);
    QCOMPARE(tabView(pane)->currentIndex(), 1);
    const QAbstractItemModel *headers = headersOutlineView(pane)->model();
    // Two header rows; X-Value is row 1, after Content-Type.
    QCOMPARE(headers->rowCount(), 2);
    QCOMPARE(headers->index(1, 0).data().toString(), QStringLiteral("X-Value"));
    QCOMPARE(headers->index(1, 1).data().toString(), shown);
    // The body's tree reads the number alike.
    if (!value.startsWith('"') && !value.startsWith('{') && !value.startsWith('t'))
        QCOMPARE(objectsOutlineView(pane)->model()->index(0, 1).data().toString(), shown);
}

// Only the exact method "NOTE" is replaced by the fixed notification text; "note" is shown as
// given, and missing fields give empty labels.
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

void TestDetailPane::header()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, methodText);
    QFETCH(QString, urlText);
    DetailHeaderController header;
    header.view();
    // Both labels are hidden until a request is set.
    QVERIFY(methodLabel(header)->isHidden());
    header.setRequest(makeRequest(QStringLiteral("1"), method, path, {}));
    QCOMPARE(methodLabel(header)->text(), methodText);
    QCOMPARE(urlLabel(header)->text(), urlText);
    QVERIFY(!methodLabel(header)->isHidden() && !urlLabel(header)->isHidden());
    // A null request hides both labels and empties their text.
    header.setRequest(nullptr);
    QVERIFY(methodLabel(header)->isHidden() && urlLabel(header)->isHidden());
    QVERIFY(methodLabel(header)->text().isEmpty() && urlLabel(header)->text().isEmpty());
}

void TestDetailPane::routing()
{
    std::unique_ptr<DetailSplitController> split(
        Storyboard::main().instantiate<DetailSplitController>(QStringLiteral("DetailSplitController")));
    QVERIFY(split);
    split->view();
    DetailViewController *requestPane = requestDetailController(*split);
    DetailViewController *responsePane = responseDetailController(*split);
    // Each emission of contentPrepared counts as one push to that pane.
    QSignalSpy requestPushes(requestPane, &DetailViewController::contentPrepared);
    QSignalSpy responsePushes(responsePane, &DetailViewController::contentPrepared);
    // The scene gives the response pane its own placeholder message, and both panes a placeholder
    // image.
    QCOMPARE(placeholderLabel(*responsePane)->text(), QStringLiteral("No response parameters"));
    QVERIFY(!placeholderImageView(*responsePane)->image().isNull());
    QVERIFY(!placeholderImageView(*requestPane)->image().isNull());

    auto device = std::make_shared<Device>();
    device->setUuid(QStringLiteral("device"));
    const DevicePtr devicePtr = device;
    Data &data = Data::sharedInstance();
    const RequestPtr first
        = makeRequest(QStringLiteral("1"), QStringLiteral("GET"), QStringLiteral("https://h/one"), {});
    const ResponsePtr firstResponse = makeResponse(QStringLiteral("1"), QByteArray("one").toBase64());
    data.addRequest(first, devicePtr);
    data.addResponse(firstResponse, devicePtr);
    // Posts a selection of the request together with the device.
    auto select = [&](const RequestPtr &request) {
        post({{DataUserInfoDeviceKey, QVariant::fromValue(devicePtr)},
            {DataUserInfoRequestKey, QVariant::fromValue(request)}});
    };

    // Stored response.
    select(first);
    // The header bar shows the selected request's path.
    QCOMPARE(urlLabel(*detailHeaderController(*split))->text(), QStringLiteral("https://h/one"));
    QCOMPARE(requestPane->content().get(), first.get());
    // The stored response with the same uuid is found and shown.
    QCOMPARE(responsePane->content().get(), firstResponse.get());
    QCOMPARE(textView(*responsePane)->toPlainText(), QStringLiteral("one"));

    // The same request again, as an equal copy: nothing is pushed.
    requestPushes.clear();
    responsePushes.clear();
    // A copy equal to the current request causes no push to either pane.
    select(std::make_shared<Request>(*first));
    QCOMPARE(requestPushes.size(), 0);
    QCOMPARE(responsePushes.size(), 0);

    // No stored response yet: the placeholder; a response for another request changes nothing.
    const RequestPtr second
        = makeRequest(QStringLiteral("2"), QStringLiteral("POST"), QStringLiteral("https://h/two"), {});
    data.addRequest(second, devicePtr);
    select(second);
    // With no stored response, the response pane has no content and shows the placeholder.
    QVERIFY(!responsePane->content());
    QCOMPARE(tabView(*responsePane)->currentIndex(), 0);
    responsePushes.clear();
    // A response whose uuid matches no selected request leaves the pane untouched.
    data.addResponse(makeResponse(QStringLiteral("3"), QByteArray("three").toBase64()), devicePtr);
    QCOMPARE(responsePushes.size(), 0);

    // The late response is adopted; an equal second one is not pushed again.
    const ResponsePtr late = makeResponse(QStringLiteral("2"), QByteArray("two").toBase64());
    // A response arriving for the selected uuid is adopted and shown at once.
    data.addResponse(late, devicePtr);
    QCOMPARE(responsePane->content().get(), late.get());
    QCOMPARE(textView(*responsePane)->toPlainText(), QStringLiteral("two"));
    responsePushes.clear();
    // An equal copy of the adopted response is not pushed again.
    data.addResponse(std::make_shared<Response>(*late), devicePtr);
    QCOMPARE(responsePushes.size(), 0);

    // A payload entry of the wrong type counts as absent; a notice without payload clears, twice is quiet.
    requestPushes.clear();
    // An empty notice clears both panes and hides the header labels, which makes exactly one push
    // to the request pane.
    post({});
    QVERIFY(!requestPane->content() && !responsePane->content());
    QCOMPARE(tabView(*requestPane)->currentIndex(), 0);
    QVERIFY(methodLabel(*detailHeaderController(*split))->isHidden());
    QCOMPARE(requestPushes.size(), 1);
    post({});
    // A second empty notice and a request entry that is not a request both leave the already
    // cleared panes unchanged, so the push count stays 1.
    post({{DataUserInfoRequestKey, QStringLiteral("not a request")}});
    QCOMPARE(requestPushes.size(), 1);

    // Torn down, the controller no longer observes.
    split.reset();
    // After teardown the notice must reach no controller; the test only requires that this runs
    // without failing.
    select(first);
    data.clearDataForDevice(devicePtr);
}

void TestDetailPane::missingSceneLeavesItsPaneEmpty_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<int>("emptyPanes");
    // A missing header scene leaves one pane empty. The request and response panes share the
    // DetailViewController scene, so that case leaves two.
    QTest::newRow("header") << "DetailHeaderController" << 1;
    QTest::newRow("detail pane") << "DetailViewController" << 2;
}

// A build without a pane's scene: that pane stays empty, the log says which scene, and the rest works.
void TestDetailPane::missingSceneLeavesItsPaneEmpty()
{
    QFETCH(QString, scene);
    QFETCH(int, emptyPanes);
    QStringList lines;
    // Collects only SystemLog lines, where the message about the empty pane is written.
    Log::setObserver([&lines](LogChannel channel, const QString &line) {
        if (channel == LogChannel::SystemLog)
            lines << line;
    });
    // Replaces the scene with one whose factory returns nullptr.
    Storyboard::main().registerScene(scene, []() -> ViewController * { return nullptr; });
    // Registers the detail scenes again and removes the observer on every exit, including a failed
    // QCOMPARE, so later tests see working scenes.
    const auto restore = qScopeGuard([] {
        registerDetailScenes();
        Log::setObserver({});
    });

    std::unique_ptr<DetailSplitController> split(
        Storyboard::main().instantiate<DetailSplitController>(QStringLiteral("DetailSplitController")));
    QVERIFY(split);
    auto *splitter = qobject_cast<QSplitter *>(split->view());
    QVERIFY(splitter);
    // The splitter still has three slots; the missing pane's slot simply stays empty.
    QCOMPARE(splitter->count(), 3);
    const QString expected = QStringLiteral("\"%1\": its pane stays empty").arg(scene);
    // One log line for each pane that stayed empty, naming the scene in quotes.
    QCOMPARE(lines.filter(expected).size(), emptyPanes);

    auto device = std::make_shared<Device>();
    device->setUuid(QStringLiteral("device"));
    const RequestPtr request
        = makeRequest(QStringLiteral("1"), QStringLiteral("GET"), QStringLiteral("https://h/missing"), {});
    post({{DataUserInfoDeviceKey, QVariant::fromValue(DevicePtr(device))},
        {DataUserInfoRequestKey, QVariant::fromValue(request)}});
    auto *header = split->findChild<DetailHeaderController *>(QStringLiteral("detailHeaderController"));
    auto *requestPane = split->findChild<DetailViewController *>(QStringLiteral("requestDetailController"));
    auto *responsePane = split->findChild<DetailViewController *>(QStringLiteral("responseDetailController"));
    // Exactly the panes built from the missing scene are absent.
    QCOMPARE(int(!header) + int(!requestPane) + int(!responsePane), emptyPanes);
    // Whichever panes exist still receive the selection.
    if (requestPane)
        QCOMPARE(requestPane->content().get(), request.get());
    if (header)
        QCOMPARE(urlLabel(*header)->text(), QStringLiteral("https://h/missing"));
}

void TestDetailPane::splitIsRestored()
{
    // Saved frames are "x, y, width, height" strings: heights 30, 300 and 268 at y 0, 31 and 332,
    // with one-pixel gaps that add up to 600.
    UserDefaults::standard().setStringList(QStringLiteral("NSSplitView Subview Frames DetailSplitView"),
        {QStringLiteral("0, 0, 600, 30"), QStringLiteral("0, 31, 600, 300"), QStringLiteral("0, 332, 600, 268")});
    std::unique_ptr<DetailSplitController> split(
        Storyboard::main().instantiate<DetailSplitController>(QStringLiteral("DetailSplitController")));
    QSplitter *splitter = qobject_cast<QSplitter *>(split->view());
    QVERIFY(splitter);
    QCOMPARE(splitter->orientation(), Qt::Vertical);
    QCOMPARE(splitter->count(), 3);
    splitter->resize(600, 600);
    splitter->show();
    QVERIFY(QTest::qWaitForWindowExposed(splitter, 30000));
    // The middle pane's saved height of 300 is restored once the splitter is shown at 600 tall.
    QCOMPARE(splitter->sizes().at(1), 300);
}

TARVEX_TEST_MAIN(TestDetailPane)
#include "tst_detailpane.moc"
