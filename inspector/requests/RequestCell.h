#pragma once

#include "appearance/PillTextFieldCell.h"
#include "capture/Records.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QRectF>
#include <QString>

class QPainter;

namespace tarvex {

class TextPaintCache;

// One row of the request list: the method, the path of the address, the capture time, and once the
// response is known a status pill with the code and its reason phrase, and the duration. The list's
// delegate configures one cell per row it paints, so the cell holds no state beyond what it shows.
class RequestCell
{
public:
    struct TextField
    {
        QString stringValue;
        QFont font;
        QColor textColor;
    };

    // Where each field sits in a row of the given rectangle.
    struct Layout
    {
        QRectF method;
        QRectF path;
        QRectF status;
        QRectF time;
        QRectF duration;
    };

    static constexpr int rowHeight = 50;

    RequestCell();
    virtual ~RequestCell() = default;

    const TextField &methodTextField() const { return m_method; }
    const TextField &pathTextField() const { return m_path; }
    const TextField &timeTextField() const { return m_time; }
    const TextField &durationTextField() const { return m_duration; }
    const PillTextFieldCell &statusCell() const { return m_status; }

    RequestPtr request() const { return m_request; }
    void setRequest(const RequestPtr &request);
    ResponsePtr response() const { return m_response; }
    void setResponse(const ResponsePtr &response);

    virtual QColor colorForStatusCode(qint64 statusCode) const;

    // Draws the row on a surface of the given colour; a colour that would not read on it is drawn in its
    // readable counterpart.
    void paint(QPainter *painter, const QRectF &rect, const QColor &surface = QColor(Qt::white)) const;
    // The same pixels, with the texts measured and shaped once in `cache` for every row that shows them.
    void paint(QPainter *painter, const QRectF &rect, const QColor &surface, TextPaintCache &cache) const;
    // A copy that shows what this row shows and holds neither of its records, to be painted again later.
    RequestCell withoutRecords() const;

    static Layout layout(const QRectF &rect);
    // Reason phrases by status code, shared by every row.
    static const QHash<qint64, QString> &statusCodeTexts();
    static QString formattedTime(const QDateTime &date);
    // The path of a captured address with percent-encoding removed, or the whole text when it is no URL.
    static QString pathText(const QString &address);
    static QString formattedDuration(double seconds);

private:
    void updateRequestFields();
    void updateResponseFields();
    void setPlainStatus(const QString &text, const QColor &color);
    void paintRow(QPainter *painter, const QRectF &rect, const QColor &surface, TextPaintCache *cache) const;

    TextField m_method;
    TextField m_path;
    TextField m_time;
    TextField m_duration;
    PillTextFieldCell m_status;
    RequestPtr m_request;
    ResponsePtr m_response;
};

} // namespace tarvex
