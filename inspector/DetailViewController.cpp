/*
 * Shows one Displayable's headers, body text or JSON in a tab stack chosen by three toggle
 * buttons. setContent copies the headers, the body, a JSON guess from Content-Type and, for a
 * Request, whether it is a GET and its path into an Input. prepare turns that Input into a
 * Prepared: a parsed JSON body with its highlighted text and outline tree, a UTF-8 text body, or a
 * GET's query parameters in place of the body. Bodies up to kInlineBodyLimit are prepared at once
 * and larger ones through Dispatch::background, where a generation counter drops results for
 * content that has since been replaced. apply installs the result and updateContent picks the tab;
 * loadView must run before viewDidLoad or setContent, which use m_ui without checking it.
 */
#include "inspector/DetailViewController.h"

#include "capture/Request.h"
#include "inspector/HeadersDataSource.h"
#include "inspector/QueryDictionary.h"
#include "inspector/appearance/Fonts.h"
#include "inspector/appearance/Palette.h"
#include "platform/Dispatch.h"
#include "platform/ui/JsonHighlighter.h"

#include "ui_DetailViewController.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>

namespace tarvex {

// A copy of what prepare needs, so the static prepare reads nothing from m_content while running
// in the background.
struct DetailViewController::Input
{
    QByteArray body;
    bool json = false;
    bool get = false;
    QString path;
};

// value is kept for m_jsonContent, while setJsonContent moves the tree out and resets the text, so
// a PreparedJson can be installed only once.
struct DetailViewController::PreparedJson
{
    QJsonValue value;
    AttributedTextView::Prepared text;
    OutlineDataSource::Tree tree;
};

// bodyIsJson follows the Content-Type guess even when the body failed to parse; bodyJson is then
// null.
struct DetailViewController::Prepared
{
    bool bodyIsJson = false;
    std::shared_ptr<PreparedJson> bodyJson;  // a JSON body that parsed
    AttributedTextView::Prepared bodyText;   // a text body that decoded to a non-empty text
    bool queryReplaces = false;              // a GET whose URL parsed
    std::shared_ptr<PreparedJson> queryJson; // its query's parameters, if any
};

namespace {

// The top level must be an object or an array, as the default parser options ask.
std::optional<QJsonValue> parseJson(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (document.isObject())
        return QJsonValue(document.object());
    if (document.isArray())
        return QJsonValue(document.array());
    return std::nullopt;
}

} // namespace

// The raw values 1 to 3 are the toggle buttons' positions plus one, in the order viewDidLoad puts
// them in m_toggleButtons; any other value gives no mode.
std::optional<DetailViewController::ToggleMode> DetailViewController::toggleModeFromRawValue(int rawValue)
{
    if (rawValue >= 1 && rawValue <= 3)
        return ToggleMode(rawValue);
    return std::nullopt;
}

DetailViewController::DetailViewController(QObject *parent)
    : ViewController(parent)
{
}

DetailViewController::~DetailViewController() = default;

// Each accessor returns null until loadView has built m_ui.
QAbstractButton *DetailViewController::headersButton() const { return m_ui ? m_ui->headersButton : nullptr; }
QAbstractButton *DetailViewController::textButton() const { return m_ui ? m_ui->textButton : nullptr; }
QAbstractButton *DetailViewController::jsonButton() const { return m_ui ? m_ui->jsonButton : nullptr; }
QStackedWidget *DetailViewController::tabView() const { return m_ui ? m_ui->tabView : nullptr; }
AttributedTextView *DetailViewController::textView() const { return m_ui ? m_ui->textView : nullptr; }
QTreeView *DetailViewController::headersOutlineView() const { return m_ui ? m_ui->headersOutlineView : nullptr; }
QTreeView *DetailViewController::objectsOutlineView() const { return m_ui ? m_ui->objectsOutlineView : nullptr; }
QLabel *DetailViewController::placeholderImageView() const { return m_ui ? m_ui->placeholderImageView : nullptr; }
QLabel *DetailViewController::placeholderLabel() const { return m_ui ? m_ui->placeholderLabel : nullptr; }

QWidget *DetailViewController::loadView()
{
    auto *view = new QWidget;
    m_ui = std::make_unique<Ui::DetailViewController>();
    m_ui->setupUi(view);
    m_headersDataSource = new HeadersDataSource(this);
    m_outlineDataSource = new OutlineDataSource(this);
    m_ui->headersOutlineView->setModel(m_headersDataSource);
    m_ui->objectsOutlineView->setModel(m_outlineDataSource);
    // Both outlines get interactive columns 200 wide at first; the objects outline also widens its
    // second column to 260.
    for (QTreeView *outline : {m_ui->headersOutlineView, m_ui->objectsOutlineView}) {
        outline->header()->setStretchLastSection(true);
        outline->header()->setSectionResizeMode(QHeaderView::Interactive);
        outline->header()->resizeSection(0, 200);
    }
    m_ui->objectsOutlineView->header()->resizeSection(1, 260);
    // Secondary text in the outline is the window text colour at half opacity.
    QColor secondary = view->palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.5f);
    m_outlineDataSource->setSecondaryColour(secondary);
    m_ui->textView->setTextFont(Fonts::monospacedFontOfSize(13));
    m_ui->textView->setColours(jsonColours());
    m_ui->placeholderLabel->setTextFormat(Qt::PlainText);
    for (QAbstractButton *button : {static_cast<QAbstractButton *>(m_ui->headersButton),
                                    static_cast<QAbstractButton *>(m_ui->textButton),
                                    static_cast<QAbstractButton *>(m_ui->jsonButton)}) {
        // Each button passes itself so handleToggleButtons can find its position in
        // m_toggleButtons.
        connect(button, &QAbstractButton::clicked, this, [this, button] { handleToggleButtons(button); });
    }
    return view;
}

void DetailViewController::viewDidLoad()
{
    view()->setMinimumHeight(220);
    // This order gives the mapping position 0 to Headers, 1 to Text, 2 to JSON used by
    // toggleModeFromRawValue and updateContent.
    m_toggleButtons = {m_ui->headersButton, m_ui->textButton, m_ui->jsonButton};
    setToggleIndex(ToggleMode::Text);
    m_ui->placeholderImageView->setPixmap(m_placeholderImage);
    m_ui->placeholderLabel->setText(m_placeholderMessage);
    // Starts with no content, so the placeholder tab shows until setContent is called with
    // something.
    setContent(nullptr);
}

AttributedText::Colours DetailViewController::jsonColours()
{
    return {Palette::tarvex_darkRedColor(), Palette::tarvex_navyColor(), Palette::tarvex_darkGreenColor()};
}

// The key lookup is case-sensitive but the value is lowercased and searched, so "Application/JSON;
// charset=utf-8" counts as JSON.
bool DetailViewController::headersContainJSONContent(const QJsonObject &headers)
{
    const QJsonValue value = headers.value(QStringLiteral("Content-Type"));
    if (!value.isString())
        return false;
    const QString type = value.toString().toLower();
    return type.contains(QStringLiteral("application/json")) || type.contains(QStringLiteral("text/javascript"));
}

AttributedText DetailViewController::attributedTextForJSON(const QJsonValue &value)
{
    return JsonHighlighter::attributedTextForJSON(value);
}

void DetailViewController::setToggleIndex(ToggleMode mode)
{
    m_toggleIndex = mode;
    updateContent();
}

void DetailViewController::handleToggleButtons(QObject *sender)
{
    auto *button = qobject_cast<QAbstractButton *>(sender);
    if (!button)
        return;
    const qsizetype position = m_toggleButtons.indexOf(button);
    // A button outside m_toggleButtons (the list is empty before viewDidLoad) only refreshes the
    // checked states, undoing the click's own check.
    if (position < 0) {
        updateContent();
        return;
    }
    if (const std::optional<ToggleMode> mode = toggleModeFromRawValue(int(position) + 1))
        setToggleIndex(*mode);
}

void DetailViewController::updateContent()
{
    // Exactly one button ends up checked: the one whose position plus one equals the mode's raw
    // value.
    for (qsizetype i = 0; i < m_toggleButtons.size(); ++i)
        m_toggleButtons.at(i)->setChecked(int(i) + 1 == int(m_toggleIndex));
    if (!m_ui)
        return;
    // Tab 0 shows with no content, in Text mode when the content is empty, and in JSON mode
    // without JSON; a JSON body in Text mode still shows tab 2, since setJsonContent puts its
    // highlighted text in the text view.
    int tab = 0;
    if (m_content) {
        switch (m_toggleIndex) {
        case ToggleMode::Headers: tab = 1; break;
        case ToggleMode::Text: tab = m_emptyContent ? 0 : 2; break;
        case ToggleMode::JSON: tab = m_jsonContent ? 3 : 0; break;
        }
    }
    m_ui->tabView->setCurrentIndex(tab);
}

std::shared_ptr<DetailViewController::PreparedJson> DetailViewController::prepareJson(const QJsonValue &value)
{
    auto json = std::make_shared<PreparedJson>();
    json->value = value;
    json->text = AttributedTextView::prepare(JsonHighlighter::attributedTextForJSON(value));
    json->tree = OutlineDataSource::makeTree(value);
    return json;
}

std::shared_ptr<DetailViewController::Prepared> DetailViewController::prepare(const Input &input)
{
    auto prepared = std::make_shared<Prepared>();
    // A GET whose path parses as a strict URL shows its query instead of its body, even without a
    // query, in which case queryJson stays null. For "/items?id=3" the decoded "id=3" goes to
    // queryDictionary, and a null result also leaves queryJson empty.
    if (input.get) {
        const QUrl url(input.path, QUrl::StrictMode);
        if (!input.path.isNull() && url.isValid()) {
            prepared->queryReplaces = true;
            if (url.hasQuery()) {
                if (const std::optional<QJsonObject> query = queryDictionary(url.query(QUrl::FullyDecoded)))
                    prepared->queryJson = prepareJson(*query);
            }
        }
    }

    prepared->bodyIsJson = input.json;
    const bool bodyShown = !prepared->queryReplaces;
    // Strict: any character outside the alphabet, line breaks included, makes the body empty.
    auto decoded = QByteArray::fromBase64Encoding(input.body, QByteArray::AbortOnBase64DecodingErrors);
    // A failed decode gives empty bytes, so the body shows as empty.
    QByteArray bytes = decoded ? std::move(decoded.decoded) : QByteArray();
    // When the query replaces the body, the body is neither decoded nor parsed.
    if (!bodyShown || bytes.isEmpty())
        return prepared;
    if (input.json) {
        std::optional<QJsonValue> value = parseJson(bytes);
        bytes = QByteArray(); // large bodies: the bytes go before the text is made
        if (value)
            prepared->bodyJson = prepareJson(*value);
    } else {
        // Stateless UTF-8: any invalid sequence sets hasError and the whole text body is dropped,
        // as is a body that decodes to nothing.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        AttributedText text;
        text.text = decoder.decode(bytes);
        bytes = QByteArray();
        if (!decoder.hasError() && !text.text.isEmpty())
            prepared->bodyText = AttributedTextView::prepare(std::move(text));
    }
    return prepared;
}

void DetailViewController::setContent(std::shared_ptr<const Displayable> content)
{
    m_content = std::move(content);
    // Each call takes a new generation, so a background preparation started for earlier content is
    // ignored when it finishes.
    const quint64 generation = ++m_generation;
    m_preparing = false;
    if (!m_content) {
        setJsonContent(nullptr);
        updateContent();
        emit contentPrepared();
        return;
    }

    // Headers go in at once, even for large bodies; m_emptyContent stays true until apply says
    // otherwise.
    const QJsonObject headers = m_content->headers();
    m_headersDataSource->setHeaders(headers);
    m_emptyContent = true;

    Input input;
    input.body = m_content->body();
    input.json = headersContainJSONContent(headers);
    // Only a Request gives a method and path, so a response's body is never replaced by a query.
    if (const auto *request = dynamic_cast<const Request *>(m_content.get())) {
        input.get = request->method() == QLatin1String("GET");
        input.path = request->path();
    }

    // The limit is checked against the Base64 text, about four bytes per three decoded bytes.
    if (input.body.size() <= kInlineBodyLimit) {
        apply(*prepare(input));
        emit contentPrepared();
        return;
    }

    // Until the body is ready the pane shows its headers, or the placeholder.
    m_preparing = true;
    setJsonContent(nullptr);
    updateContent();
    // The background block writes the Prepared into this shared slot and the completion block
    // reads it from there.
    auto result = std::make_shared<std::shared_ptr<Prepared>>();
    QPointer<DetailViewController> self(this);
    Dispatch::background([input = std::move(input), result] { *result = prepare(input); },
                         [self, generation, result] {
                             // Stale results are dropped: after setContent(A) takes generation 5
                             // and setContent(B) takes 6, A's completion sees 6 and returns.
                             if (!self || self->m_generation != generation)
                                 return;
                             self->m_preparing = false;
                             self->apply(**result);
                             emit self->contentPrepared();
                         });
}

void DetailViewController::apply(const Prepared &prepared)
{
    if (prepared.bodyIsJson) {
        // bodyJson may be null when the JSON body failed to parse, which disables the JSON button.
        setJsonContent(prepared.bodyJson);
    } else {
        // Clearing first matters: setJsonContent resets m_emptyContent to true, and only a decoded
        // text body sets it back to false below.
        setJsonContent(nullptr);
        // Leaves JSON mode, which would show only the placeholder for a non-JSON body;
        // setToggleIndex also refreshes the tab.
        if (m_toggleIndex == ToggleMode::JSON)
            setToggleIndex(ToggleMode::Text);
        if (prepared.bodyText) {
            m_ui->textView->setPrepared(prepared.bodyText);
            m_emptyContent = false;
        }
    }
    // The query's JSON overrides whatever the body branch installed, or clears it when the query
    // gave none.
    if (prepared.queryReplaces)
        setJsonContent(prepared.queryJson);
    updateContent();
}

void DetailViewController::setJsonContent(const std::shared_ptr<PreparedJson> &json)
{
    // m_jsonContent keeps a copy of the value; the tree is moved out and the prepared text reset,
    // so this PreparedJson is spent.
    m_jsonContent = json ? std::optional<QJsonValue>(json->value) : std::nullopt;
    m_ui->jsonButton->setEnabled(json != nullptr);
    m_emptyContent = !json;
    m_outlineDataSource->setTree(json ? std::move(json->tree) : nullptr);
    if (json) {
        m_ui->textView->setPrepared(json->text);
        json->text.reset();
    }
}

} // namespace tarvex
