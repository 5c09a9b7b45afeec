/*
 * Shows one record as headers, as text or as a JSON outline, chosen by three toggle buttons.
 * setContent turns the record's body into displayable form through prepare. Small bodies are
 * prepared at once; larger ones go to a background worker, one at a time, with only the newest
 * waiting record queued. A generation counter and a shared stop flag let a result reach apply only
 * while its record is still the one on show. apply and setJsonContent then fill the text view and
 * the outline, and updateContent picks the tab.
 */
#include "inspector/detail/DetailViewController.h"

#include "appearance/Fonts.h"
#include "appearance/Palette.h"
#include "capture/Request.h"
#include "inspector/detail/HeadersDataSource.h"
#include "inspector/detail/JsonLineRule.h"
#include "inspector/detail/QueryDictionary.h"
#include "platform/Base64.h"
#include "platform/Dispatch.h"
#include "platform/json/JsonHighlighter.h"

#include "ui_DetailViewController.h"

#include <QEvent>
#include <QHeaderView>
#include <QPointer>
#include <QUrl>

#include <array>

namespace tarvex {

// What prepare needs, copied out of the record so the work can run apart from the controller: the
// body as stored, whether the headers call it JSON, and, for requests, whether it is a GET and its
// path.
struct DetailViewController::Input
{
    QByteArray body;
    bool json = false;
    bool get = false;
    QString path;
};

struct DetailViewController::PreparedJson
{
    JsonHighlighter::PrintedPtr printed;
    AttributedTextView::Prepared text; // the printed lines, coloured by the line rule
    OutlineDataSource::Tree tree;
};

struct DetailViewController::Prepared
{
    bool bodyIsJson = false;
    std::unique_ptr<PreparedJson> bodyJson; // a JSON body that parsed
    AttributedTextView::Prepared bodyText; // a text body that decoded to a non-empty text
    bool queryReplaces = false; // a GET whose URL parsed
    std::unique_ptr<PreparedJson> queryJson; // its query's parameters, if any
    bool stopped = false; // given up on the way: nothing above holds
};

namespace { } // namespace

std::optional<DetailViewController::ToggleMode> DetailViewController::toggleModeFromRawValue(int rawValue)
{
    // Raw values 1 to 3 are the modes in the order of m_toggleButtons; any other value gives no
    // mode.
    if (rawValue >= 1 && rawValue <= 3)
        return ToggleMode(rawValue);
    return std::nullopt;
}

DetailViewController::DetailViewController(QObject *parent)
    : ViewController(parent)
{ }

DetailViewController::~DetailViewController()
{
    // A preparation still running when the controller dies is told to stop; its completion then
    // finds the guarded pointer null and does nothing.
    if (m_running)
        m_running->store(true);
}

QWidget *DetailViewController::loadView()
{
    auto *view = new QWidget;
    m_ui = std::make_unique<Ui::DetailViewController>();
    m_ui->setupUi(view);
    m_headersDataSource = new HeadersDataSource(this);
    m_outlineDataSource = new OutlineDataSource(this);
    m_ui->headersOutlineView->setModel(m_headersDataSource);
    m_ui->objectsOutlineView->setModel(m_outlineDataSource);
    // Both outlines start with a 200-pixel first column and let the last column take the rest; the
    // objects outline also sets its second column to 260.
    for (QTreeView *outline : {m_ui->headersOutlineView, m_ui->objectsOutlineView}) {
        outline->header()->setStretchLastSection(true);
        outline->header()->setSectionResizeMode(QHeaderView::Interactive);
        outline->header()->resizeSection(0, 200);
    }
    m_ui->objectsOutlineView->header()->resizeSection(1, 260);
    m_ui->textView->setTextFont(Fonts::monospacedFontOfSize(13));
    applyPalette();
    m_ui->textView->installEventFilter(this);
    m_ui->objectsOutlineView->installEventFilter(this);
    m_ui->placeholderLabel->setTextFormat(Qt::PlainText);
    for (QAbstractButton *button : {static_cast<QAbstractButton *>(m_ui->headersButton),
             static_cast<QAbstractButton *>(m_ui->textButton), static_cast<QAbstractButton *>(m_ui->jsonButton)}) {
        connect(button, &QAbstractButton::clicked, this, [this, button] { handleToggleButtons(button); });
    }
    return view;
}

void DetailViewController::viewDidLoad()
{
    view()->setMinimumHeight(220);
    m_toggleButtons = {m_ui->headersButton, m_ui->textButton, m_ui->jsonButton};
    setToggleIndex(ToggleMode::Text);
    m_ui->placeholderImageView->setImage(m_placeholderImage);
    m_ui->placeholderLabel->setText(m_placeholderMessage);
    m_shownPlaceholderMessage = m_placeholderMessage;
    setContent(nullptr);
}

AttributedText::Colours DetailViewController::jsonColours(const QColor &base)
{
    return {Palette::readableColor(Palette::tarvex_darkRedColor(), base),
        Palette::readableColor(Palette::tarvex_navyColor(), base),
        Palette::readableColor(Palette::tarvex_darkGreenColor(), base)};
}

QString DetailViewController::preparingMessage()
{
    return QStringLiteral("Preparing\u2026");
}

void DetailViewController::applyPalette()
{
    const QPalette palette = m_ui->textView->palette();
    m_ui->textView->setColours(jsonColours(palette.color(QPalette::Base)));
    // Secondary text, as the text colour at the palette's secondary opacity over the rows; readable on plain
    // and alternate rows.
    const QPalette rows = m_ui->objectsOutlineView->palette();
    const QColor secondary
        = Palette::mix(rows.color(QPalette::Base), rows.color(QPalette::Text), Palette::secondaryTextAlpha);
    m_outlineDataSource->setSecondaryColour(Palette::readableColor(
        Palette::readableColor(secondary, rows.color(QPalette::AlternateBase)), rows.color(QPalette::Base)));
}

bool DetailViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (m_ui && (watched == m_ui->textView || watched == m_ui->objectsOutlineView)
        && event->type() == QEvent::PaletteChange)
        applyPalette();
    return ViewController::eventFilter(watched, event);
}

bool DetailViewController::headersContainJSONContent(const QJsonObject &headers)
{
    // The key is looked up exactly as "Content-Type", and a missing or non-string value means not
    // JSON. Example: "Application/JSON; charset=utf-8" lower-cases to a match.
    const QJsonValue value = headers.value(QStringLiteral("Content-Type"));
    if (!value.isString())
        return false;
    const QString type = value.toString().toLower();
    return type.contains(QStringLiteral("application/json")) || type.contains(QStringLiteral("text/javascript"));
}

AttributedText DetailViewController::attributedTextForJSON(const QJsonValue &value)
{
    const JsonHighlighter::PrintedPtr printed = JsonHighlighter::print(value);
    return printed ? AttributedText {printed->text, &JsonLineRule::colourLine} : AttributedText {};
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
    // A button outside the list changes no mode, but the refresh still restores every button's
    // checked state.
    if (position < 0) {
        updateContent();
        return;
    }
    // Button positions 0, 1 and 2 become raw values 1, 2 and 3.
    if (const std::optional<ToggleMode> mode = toggleModeFromRawValue(int(position) + 1))
        setToggleIndex(*mode);
}

void DetailViewController::updateContent()
{
    // Only the button for the current mode stays checked, even after a click tried to uncheck it.
    for (qsizetype i = 0; i < m_toggleButtons.size(); ++i)
        m_toggleButtons.at(i)->setChecked(int(i) + 1 == int(m_toggleIndex));
    if (!m_ui)
        return;
    int tab = 0;
    m_ui->placeholderLabel->setText(m_preparing ? preparingMessage() : m_shownPlaceholderMessage);
    // Tab 0 is used with no record, or when the chosen mode has nothing to show; headers, text and
    // JSON use tabs 1, 2 and 3.
    if (m_content) {
        switch (m_toggleIndex) {
        case ToggleMode::Headers:
            tab = 1;
            break;
        case ToggleMode::Text:
            tab = m_emptyContent ? 0 : 2;
            break;
        case ToggleMode::JSON:
            tab = m_jsonContent ? 3 : 0;
            break;
        }
    }
    m_ui->tabView->setCurrentIndex(tab);
}

std::unique_ptr<DetailViewController::PreparedJson> DetailViewController::prepareJson(
    JsonHighlighter::PrintedPtr printed)
{
    if (!printed)
        return nullptr;
    auto json = std::make_unique<PreparedJson>();
    json->text
        = AttributedTextView::prepare(AttributedText {printed->text, &JsonLineRule::colourLine}, printed->lineStarts);
    // printed is moved in only after the coloured lines and the tree have been built from it.
    json->tree = OutlineDataSource::makeTree(printed);
    json->printed = std::move(printed);
    return json;
}

DetailViewController::Prepared DetailViewController::prepare(const Input &input, const std::atomic<bool> *stop)
{
    Prepared prepared;
    // The stop check is sticky: once it sees the flag it keeps reporting stopped, and a null flag,
    // as in inline preparation, never stops.
    auto stopped = [&prepared, stop] {
        prepared.stopped = prepared.stopped || (stop && stop->load(std::memory_order_relaxed));
        return prepared.stopped;
    };
    if (input.get) {
        const QUrl url(input.path, QUrl::StrictMode);
        // A GET whose path parses as a strict URL shows its query in place of its body, even when
        // it has no query or the query yields no dictionary.
        if (!input.path.isNull() && url.isValid()) {
            prepared.queryReplaces = true;
            if (url.hasQuery()) {
                if (const std::optional<QJsonObject> query = queryDictionary(url.query(QUrl::FullyDecoded)))
                    prepared.queryJson = prepareJson(JsonHighlighter::print(QJsonValue(*query)));
            }
        }
    }

    // This is set before any early return, so apply knows the body was JSON even when nothing was
    // prepared.
    prepared.bodyIsJson = input.json;
    if (prepared.queryReplaces)
        return prepared;
    if (stopped())
        return prepared;
    // A body that is not strict Base64 decodes to nothing and so shows nothing.
    QByteArray bytes = strictBase64Decoded(input.body).value_or(QByteArray());
    if (bytes.isEmpty() || stopped())
        return prepared;
    // A body that is neither JSON nor valid UTF-8 gives nothing for the text mode.
    if (input.json) {
        JsonHighlighter::PrintedPtr printed = JsonHighlighter::print(bytes, stop);
        bytes = QByteArray(); // large bodies: the bytes go before the tree is made
        if (stopped())
            return prepared;
        // A body the highlighter could not print leaves bodyJson null.
        prepared.bodyJson = prepareJson(std::move(printed));
    } else if (QByteArrayView(bytes).isValidUtf8()) {
        // A byte-order mark is not part of the text.
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        // Bytes that held only a byte-order mark give no text.
        if (!bytes.isEmpty()) {
            AttributedText text;
            text.text = std::move(bytes);
            prepared.bodyText = AttributedTextView::prepare(std::move(text));
        }
    }
    return prepared;
}

void DetailViewController::setContent(std::shared_ptr<const Displayable> content)
{
    m_content = std::move(content);
    // Every call takes a new generation, even for the same record, so results started by earlier
    // calls are dropped.
    const quint64 generation = ++m_generation;
    m_preparing = false;
    // What is being prepared, or waits for it, is no longer wanted.
    if (m_running)
        m_running->store(true);
    // The queued record is dropped too; only the record set now may be prepared.
    m_pending.reset();
    if (!m_content) {
        setJsonContent(nullptr);
        updateContent();
        emit contentPrepared();
        return;
    }

    const QJsonObject headers = m_content->headers();
    m_headersDataSource->setHeadersJson(m_content->headersJson());
    m_emptyContent = true;

    Input input;
    input.body = m_content->body();
    input.json = headersContainJSONContent(headers);
    // Only requests carry a method and path; for other records get stays false and no query is
    // consulted.
    if (const auto *request = dynamic_cast<const Request *>(m_content.get())) {
        input.get = request->method() == QLatin1String("GET");
        input.path = request->path();
    }

    // The limit applies to the stored body's size, before decoding. Bodies up to it are prepared
    // on this thread and applied before the signal is emitted.
    if (input.body.size() <= kInlineBodyLimit) {
        apply(prepare(input));
        emit contentPrepared();
        return;
    }

    // Until the body is ready the pane shows its headers, or that the body is being prepared.
    m_preparing = true;
    // The old JSON is cleared so the previous record's outline and text never show under the new
    // headers.
    setJsonContent(nullptr);
    updateContent();
    startPreparation(std::move(input), generation);
}

void DetailViewController::startPreparation(Input input, quint64 generation)
{
    // One preparation at a time: a body of many megabytes costs a few times its size while it is
    // prepared, so records stepped through quickly wait rather than pile up.
    if (m_running) {
        // A newer waiting record replaces an older one, so at most one waits.
        m_pending = std::make_unique<Input>(std::move(input));
        m_pendingGeneration = generation;
        return;
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_running = stop;
    ++m_preparationCounts.begun;
    auto result = std::make_shared<Prepared>();
    QPointer<DetailViewController> self(this);
    Dispatch::background([input = std::move(input), result, stop] { *result = prepare(input, stop.get()); },
        [self, generation, result] {
            if (!self)
                return;
            self->m_running.reset();
            if (!result->stopped)
                ++self->m_preparationCounts.finished;
            // The queued record starts before this result is judged. Example: A (generation 5) is
            // running when B (generation 6) is set, so A is stopped and B waits; A's completion
            // starts B, then drops A's result as stopped. B's completion later finds generation 6
            // current and applies it.
            if (std::unique_ptr<Input> next = std::move(self->m_pending))
                self->startPreparation(std::move(*next), self->m_pendingGeneration);
            if (result->stopped || self->m_generation != generation)
                return;
            self->m_preparing = false;
            self->apply(std::move(*result));
            emit self->contentPrepared();
        });
}

void DetailViewController::apply(Prepared &&prepared)
{
    if (prepared.bodyIsJson) {
        setJsonContent(std::move(prepared.bodyJson));
    } else {
        setJsonContent(nullptr);
        // Without JSON content, the JSON mode falls back to text.
        if (m_toggleIndex == ToggleMode::JSON)
            setToggleIndex(ToggleMode::Text);
        if (prepared.bodyText) {
            m_ui->textView->setPrepared(std::move(prepared.bodyText));
            m_emptyContent = false;
        }
    }
    // For a GET with a parsed URL, the query's JSON, or nothing, takes the JSON slot whatever the
    // body held.
    if (prepared.queryReplaces)
        setJsonContent(std::move(prepared.queryJson));
    updateContent();
}

void DetailViewController::setJsonContent(std::unique_ptr<PreparedJson> json)
{
    // The printed value is kept for updateContent's JSON tab check; whether one exists also
    // decides if the JSON button is enabled and if the content counts as empty.
    m_jsonContent = json ? json->printed : nullptr;
    m_ui->jsonButton->setEnabled(json != nullptr);
    m_emptyContent = !json;
    m_outlineDataSource->setTree(json ? std::move(json->tree) : nullptr);
    // With JSON content, the text view shows the printed JSON lines coloured by the line rule.
    if (json)
        m_ui->textView->setPrepared(json->text);
}

} // namespace tarvex
