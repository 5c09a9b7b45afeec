#pragma once

#include "capture/Displayable.h"
#include "inspector/detail/OutlineDataSource.h"
#include "platform/json/JsonHighlighter.h"
#include "platform/ui/AttributedTextView.h"
#include "platform/ui/ViewController.h"

#include <QIcon>
#include <QJsonObject>

#include <atomic>
#include <memory>
#include <optional>

class QAbstractButton;

namespace Ui {
class DetailViewController;
}

namespace tarvex {

class HeadersDataSource;

// One detail pane: a request's or a response's headers, its body as text (a JSON body pretty-printed
// and coloured) and its JSON tree; for a GET request the URL's query takes the place of the body's JSON.
// Large bodies are decoded, parsed and laid out off the main thread, one at a time: a preparation whose
// record was replaced is stopped, and of the records assigned meanwhile only the last is prepared next.
class DetailViewController : public ViewController
{
    Q_OBJECT

public:
    enum class ToggleMode { Headers = 1, Text = 2, JSON = 3 };
    static std::optional<ToggleMode> toggleModeFromRawValue(int rawValue);

    // Bodies up to this many base64 characters are handled at once; larger ones off the main thread.
    static constexpr qsizetype kInlineBodyLimit = 64 * 1024;

    explicit DetailViewController(QObject *parent = nullptr);
    ~DetailViewController() override;

    std::shared_ptr<const Displayable> content() const { return m_content; }
    void setContent(std::shared_ptr<const Displayable> content);

    ToggleMode toggleIndex() const { return m_toggleIndex; }
    void setToggleIndex(ToggleMode mode);

    void setPlaceholderImage(const QIcon &image) { m_placeholderImage = image; }
    void setPlaceholderMessage(const QString &message) { m_placeholderMessage = message; }

    // True while a body is being prepared off the main thread; the placeholder then says so.
    bool isPreparing() const { return m_preparing; }
    static QString preparingMessage();
    // The preparations off the main thread so far: begun, and run to their end (not stopped).
    struct PreparationCounts
    {
        int begun = 0;
        int finished = 0;
    };
    PreparationCounts preparationCounts() const { return m_preparationCounts; }

    static bool headersContainJSONContent(const QJsonObject &headers);
    static AttributedText attributedTextForJSON(const QJsonValue &value);
    // The JSON colours, each made readable on the given base (a dark base gets lighter counterparts).
    static AttributedText::Colours jsonColours(const QColor &base);

    void updateContent();
    void handleToggleButtons(QObject *sender);

signals:
    // The body of the content assigned last is on show (at once for small bodies, later for large).
    void contentPrepared();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Input;
    struct Prepared;
    struct PreparedJson;
    static Prepared prepare(const Input &input, const std::atomic<bool> *stop = nullptr);
    static std::unique_ptr<PreparedJson> prepareJson(JsonHighlighter::PrintedPtr printed);
    void startPreparation(Input input, quint64 generation);
    void apply(Prepared &&prepared);
    void setJsonContent(std::unique_ptr<PreparedJson> json);
    void applyPalette();

    std::unique_ptr<Ui::DetailViewController> m_ui;
    HeadersDataSource *m_headersDataSource = nullptr;
    OutlineDataSource *m_outlineDataSource = nullptr;
    QList<QAbstractButton *> m_toggleButtons;
    ToggleMode m_toggleIndex = ToggleMode::Text;
    QIcon m_placeholderImage;
    QString m_placeholderMessage;
    QString m_shownPlaceholderMessage; // the message as the view loaded it
    bool m_emptyContent = true;
    JsonHighlighter::PrintedPtr m_jsonContent;
    std::shared_ptr<const Displayable> m_content;
    quint64 m_generation = 0;
    bool m_preparing = false;
    std::shared_ptr<std::atomic<bool>> m_running; // the stop of the preparation under way, if any
    std::unique_ptr<Input> m_pending; // the record to prepare once it has ended
    quint64 m_pendingGeneration = 0;
    PreparationCounts m_preparationCounts;
};

} // namespace tarvex
