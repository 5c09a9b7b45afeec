/*
 * Configures and paints one row of the request list. setRequest and setResponse store the records
 * and turn them at once into text fields and a status pill. Painting only reads those fields:
 * layout places them in the row, and paintRow draws them with or without a shared TextPaintCache.
 * Colours are adapted to the surface only while drawing, so the stored colours stay as configured
 * and one cell can be painted on a plain or a selected background.
 */
#include "inspector/requests/RequestCell.h"

#include "appearance/Fonts.h"
#include "appearance/Palette.h"
#include "appearance/TextPaintCache.h"
#include "capture/Constants.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QUrl>

namespace tarvex {

RequestCell::RequestCell()
{
    m_method.font = Fonts::tarvex_mediumFontOfSize(13);
    m_method.textColor = Palette::tarvex_darkNavyColor();
    m_path.font = Fonts::tarvex_standardFontOfSize(13);
    m_path.textColor = QColor(0x33, 0x33, 0x33);
    m_time.font = Fonts::tarvex_lightFontOfSize(11);
    m_time.textColor = QColor(0x66, 0x66, 0x66);
    m_duration.font = Fonts::tarvex_lightFontOfSize(11);
    m_duration.textColor = QColor(0x66, 0x66, 0x66);
    m_status.setFont(Fonts::tarvex_standardFontOfSize(14));
}

// Refreshes the method, path and time fields at once; a null request empties all three.
void RequestCell::setRequest(const RequestPtr &request)
{
    m_request = request;
    updateRequestFields();
}

// Refreshes the pill and duration at once; a null response shows WAITING...
void RequestCell::setResponse(const ResponsePtr &response)
{
    m_response = response;
    updateResponseFields();
}

void RequestCell::updateRequestFields()
{
    if (!m_request) {
        m_method.stringValue.clear();
        m_path.stringValue.clear();
        m_time.stringValue.clear();
        return;
    }
    // A remote notification has a fixed label and no path line.
    if (m_request->method() == RemoteNotificationMethod) {
        m_method.stringValue = QStringLiteral("REMOTE NOTIFICATION");
        m_path.stringValue.clear();
    } else {
        m_method.stringValue = m_request->method();
        const QString path = pathText(m_request->path());
        // An address that parses but has no path, such as a scheme and host alone, gives an empty
        // path, which is shown as "/".
        m_path.stringValue = path.isEmpty() ? QStringLiteral("/") : path;
    }
    m_time.stringValue = formattedTime(m_request->date());
}

// Plain statuses carry no timing, so the duration is cleared along with setting a single-colour
// label and tint.
void RequestCell::setPlainStatus(const QString &text, const QColor &color)
{
    m_status.setTextColor(color);
    m_status.setStringValue(text);
    m_status.setTintColor(color);
    m_duration.stringValue.clear();
}

// Order matters: no response first, then the two special codes, and only then a numeric code with
// its colour and phrase.
void RequestCell::updateResponseFields()
{
    if (!m_response) {
        setPlainStatus(QStringLiteral("WAITING..."), Palette::tarvex_darkNavyColor());
        return;
    }
    const qint64 code = m_response->statusCode();
    if (code == FailedRequestStatusCode) {
        setPlainStatus(QStringLiteral("FAILED"), Palette::tarvex_redColor());
        return;
    }
    if (code == RemoteNotificationStatusCode) {
        setPlainStatus(QStringLiteral("RECEIVED"), Palette::tarvex_darkNavyColor());
        return;
    }
    // For example, 404 gives "404" in the standard font followed by " Not Found" in the light
    // font, both orange. A code missing from the table shows its digits alone.
    const QString digits = QString::number(code);
    const QColor color = colorForStatusCode(code);
    StyledText text(digits, Fonts::tarvex_standardFontOfSize(14.0), color);
    const auto phrase = statusCodeTexts().constFind(code);
    if (phrase != statusCodeTexts().constEnd())
        text.append(QLatin1Char(' ') + phrase.value(), Fonts::tarvex_lightFontOfSize(14.0), color);
    m_status.setTintColor(color);
    m_status.setAttributedStringValue(text);
    m_duration.stringValue = formattedDuration(m_response->duration());
}

// Thresholds are checked from the top down: 503 is red, 404 orange, 302 and 200 green, and 101
// dark navy. The FailedRequestStatusCode test is reached only for codes below 200. It is virtual,
// so a subclass can recolour codes.
QColor RequestCell::colorForStatusCode(qint64 statusCode) const
{
    if (statusCode >= 500)
        return Palette::tarvex_redColor();
    if (statusCode >= 400)
        return Palette::tarvex_orangeColor();
    if (statusCode >= 200)
        return Palette::tarvex_greenColor();
    if (statusCode == FailedRequestStatusCode)
        return Palette::tarvex_redColor();
    return Palette::tarvex_darkNavyColor();
}

// A 10-unit margin on each side and a 120-wide status column with a 10 gap to its left. For a
// 250-wide row at x 0, the text column runs from 10 and is 100 wide. Status spans 120 to 240, time
// 120 to 180 and duration 180 to 240. The text width is clamped at 0 for very narrow rows.
RequestCell::Layout RequestCell::layout(const QRectF &rect)
{
    constexpr qreal margin = 10;
    constexpr qreal statusWidth = 120;
    const qreal right = rect.right() - margin;
    const qreal left = rect.left() + margin;
    const qreal textWidth = qMax<qreal>(0, right - statusWidth - 10 - left);
    Layout layout;
    layout.method = QRectF(left, rect.top() + 7, textWidth, 18);
    layout.path = QRectF(left, rect.top() + 27, textWidth, 17);
    layout.status = QRectF(right - statusWidth, rect.top() + 6, statusWidth, 20);
    layout.time = QRectF(right - statusWidth, rect.top() + 29, statusWidth / 2, 15);
    layout.duration = QRectF(right - statusWidth / 2, rect.top() + 29, statusWidth / 2, 15);
    return layout;
}

void RequestCell::paint(QPainter *painter, const QRectF &rect, const QColor &surface) const
{
    paintRow(painter, rect, surface, nullptr);
}

void RequestCell::paint(QPainter *painter, const QRectF &rect, const QColor &surface, TextPaintCache &cache) const
{
    paintRow(painter, rect, surface, &cache);
}

// The copy's request() and response() return null, but its fields and pill keep the texts already
// derived from them.
RequestCell RequestCell::withoutRecords() const
{
    RequestCell copy = *this;
    copy.m_request.reset();
    copy.m_response.reset();
    return copy;
}

void RequestCell::paintRow(QPainter *painter, const QRectF &rect, const QColor &surface, TextPaintCache *cache) const
{
    const Layout frames = layout(rect);
    // Empty fields draw nothing. Each pen colour is made readable on the surface. With a cache,
    // measuring and eliding go through it; without one, the text is elided here.
    auto drawField = [painter, &surface, cache](const TextField &field, const QRectF &frame, Qt::Alignment alignment,
                         Qt::TextElideMode elide) {
        if (field.stringValue.isEmpty())
            return;
        const int flags = int(alignment | Qt::AlignVCenter) | Qt::TextSingleLine;
        painter->setPen(Palette::readableColor(field.textColor, surface));
        if (cache) {
            cache->drawElidedText(painter, frame, flags, elide, field.stringValue, field.font);
            return;
        }
        painter->setFont(field.font);
        const QString shown = QFontMetricsF(field.font).elidedText(field.stringValue, elide, frame.width());
        painter->drawText(frame, flags, shown);
    };
    drawField(m_method, frames.method, Qt::AlignLeft, Qt::ElideRight);
    // The path is elided in the middle so that both its start and its end stay visible. The
    // duration is elided on the left so that its end stays visible.
    drawField(m_path, frames.path, Qt::AlignLeft, Qt::ElideMiddle);
    drawField(m_time, frames.time, Qt::AlignLeft, Qt::ElideRight);
    drawField(m_duration, frames.duration, Qt::AlignRight, Qt::ElideLeft);

    // The pill is copied so that the member stays untouched by a const paint. Its tint and every
    // coloured run are remapped for the surface, and runs with no colour stay unset.
    PillTextFieldCell status = m_status;
    status.setTintColor(Palette::readableColor(m_status.tintColor(), surface));
    const StyledText shown = m_status.attributedStringValue();
    StyledText value;
    for (const TextRun &run : shown.runs()) {
        std::optional<QColor> color = run.color;
        if (color)
            color = Palette::readableColor(*color, surface);
        value.append(run.text, run.font, color);
    }
    status.setAttributedStringValue(value);
    if (cache)
        status.drawWithFrame(painter, frames.status, *cache);
    else
        status.drawWithFrame(painter, frames.status);
}

// Built once on first use and shared by every cell.
const QHash<qint64, QString> &RequestCell::statusCodeTexts()
{
    static const QHash<qint64, QString> texts = {
        {100, QStringLiteral("Continue")},
        {101, QStringLiteral("Switching Protocols")},
        {200, QStringLiteral("OK")},
        {201, QStringLiteral("Created")},
        {202, QStringLiteral("Accepted")},
        {203, QStringLiteral("Non-Authoritative Information")},
        {204, QStringLiteral("No Content")},
        {205, QStringLiteral("Reset Content")},
        {206, QStringLiteral("Partial Content")},
        {300, QStringLiteral("Multiple Choices")},
        {301, QStringLiteral("Moved Permanently")},
        {302, QStringLiteral("Found")},
        {303, QStringLiteral("See Other")},
        {304, QStringLiteral("Not Modified")},
        {305, QStringLiteral("Use Proxy")},
        {306, QString()},
        {307, QStringLiteral("Temporary Redirect")},
        {400, QStringLiteral("Bad Request")},
        {401, QStringLiteral("Unauthorized")},
        {402, QStringLiteral("Payment Required")},
        {403, QStringLiteral("Forbidden")},
        {404, QStringLiteral("Not Found")},
        {405, QStringLiteral("Method Not Allowed")},
        {406, QStringLiteral("Not Acceptable")},
        {407, QStringLiteral("Proxy Authentication Required")},
        {408, QStringLiteral("Request Timeout")},
        {409, QStringLiteral("Conflict")},
        {410, QStringLiteral("Gone")},
        {411, QStringLiteral("Length Required")},
        {412, QStringLiteral("Precondition Failed")},
        {413, QStringLiteral("Request Entity Too Large")},
        {414, QStringLiteral("Request-URI Too Long")},
        {415, QStringLiteral("Unsupported Media Type")},
        {416, QStringLiteral("Requested Range Not Satisfiable")},
        {417, QStringLiteral("Expectation Failed")},
        {500, QStringLiteral("Internal Server Error")},
        {501, QStringLiteral("Not Implemented")},
        {502, QStringLiteral("Bad Gateway")},
        {503, QStringLiteral("Service Unavailable")},
        {504, QStringLiteral("Gateway Timeout")},
        {505, QStringLiteral("Version Not Supported")},
    };
    return texts;
}

QString RequestCell::formattedTime(const QDateTime &date)
{
    // The medium time style: hours, minutes and seconds in the user's locale, without the zone.
    static const QString format = [] {
        QString longFormat = QLocale::system().timeFormat(QLocale::LongFormat);
        longFormat.remove(QRegularExpression(QStringLiteral("\\s*\\(?t+\\)?")));
        return longFormat.trimmed();
    }();
    // An invalid date yields an empty field, which paintRow then skips.
    if (!date.isValid())
        return {};
    return QLocale::system().toString(date.toLocalTime().time(), format);
}

QString RequestCell::pathText(const QString &address)
{
    // Strict parsing: text that is not a valid URL is shown unchanged. Otherwise percent escapes
    // in the path are decoded, so "%20" shows as a space.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        return address;
    return url.path(QUrl::FullyDecoded);
}

// Three decimals and a trailing "s", so 0.25 becomes "0.250s".
QString RequestCell::formattedDuration(double seconds)
{
    return QString::number(seconds, 'f', 3) + QLatin1Char('s');
}

} // namespace tarvex
