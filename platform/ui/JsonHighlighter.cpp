#include "platform/ui/JsonHighlighter.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <vector>

namespace tarvex::JsonHighlighter {

namespace {

// Answers whether the string held a double quote (written escaped).
bool appendEscaped(QString &out, const QString &string)
{
    bool quote = false;
    out += QLatin1Char('"');
    const QChar *begin = string.constData();
    const QChar *end = begin + string.size();
    const QChar *plain = begin;
    for (const QChar *c = begin; c != end; ++c) {
        const char16_t u = c->unicode();
        if (u >= 0x20 && u != u'"' && u != u'\\')
            continue;
        out.append(plain, c - plain);
        plain = c + 1;
        switch (u) {
        case u'"': out += QLatin1String("\\\""); quote = true; break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case u'\b': out += QLatin1String("\\b"); break;
        case u'\f': out += QLatin1String("\\f"); break;
        default: out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0')); break;
        }
    }
    out.append(plain, end - plain);
    out += QLatin1Char('"');
    return quote;
}

void appendNumber(QString &out, double value)
{
    if (!std::isfinite(value)) {
        out += QLatin1String("null");
        return;
    }
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        out += QString::number(qint64(value));
    else
        out += QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Answers whether a string value held a double quote.
bool appendScalar(QString &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool: out += value.toBool() ? QLatin1String("true") : QLatin1String("false"); break;
    case QJsonValue::Double:
        if (value.toInteger(0) == value.toInteger(1))
            out += QString::number(value.toInteger());
        else
            appendNumber(out, value.toDouble());
        break;
    case QJsonValue::String: return appendEscaped(out, value.toString());
    default: out += QLatin1String("null"); break;
    }
    return false;
}

void indent(QString &out, qsizetype depth)
{
    out.append(QString(depth * 2, QLatin1Char(' ')));
}

struct Frame
{
    QJsonObject object;
    QJsonArray array;
    bool isObject = false;
    qsizetype index = 0;
    qsizetype size = 0;
};

bool isLineEndChar(QChar c)
{
    const char16_t u = c.unicode();
    return u == u',' || u == u'[' || u == u']' || u == u'{' || u == u'}';
}

bool isBareValueChar(QChar c)
{
    const char16_t u = c.unicode();
    return c.isLetterOrNumber() || u == u'_' || u == u'.' || u == u'+' || u == u'-';
}

} // namespace

namespace {

// The writer; with runs, it also colours each line as the line rule would: a line whose key or string
// value held a double quote gets no run.
QString write(const QJsonValue &value, std::vector<AttributedText::Run> *runs)
{
    using Run = AttributedText::Run;
    using Role = AttributedText::Role;
    QString out;
    auto scalar = [&](const QJsonValue &v, const Run *key, bool keyQuote) {
        const qsizetype start = out.size();
        const bool quote = appendScalar(out, v);
        if (runs && !quote && !keyQuote) {
            if (key)
                runs->push_back(*key);
            runs->push_back({start, out.size() - start, v.isString() ? Role::String : Role::Other});
        }
    };
    if (!value.isObject() && !value.isArray()) {
        scalar(value, nullptr, false);
        out += QLatin1Char('\n');
        return out;
    }

    std::vector<Frame> stack;
    auto open = [&](const QJsonValue &container) {
        Frame frame;
        frame.isObject = container.isObject();
        if (frame.isObject) {
            frame.object = container.toObject();
            frame.size = frame.object.size();
        } else {
            frame.array = container.toArray();
            frame.size = frame.array.size();
        }
        out += frame.isObject ? QLatin1Char('{') : QLatin1Char('[');
        out += QLatin1Char('\n');
        if (frame.size == 0)
            out += QLatin1Char('\n');
        stack.push_back(std::move(frame));
    };

    open(value);
    while (!stack.empty()) {
        Frame &frame = stack.back();
        const qsizetype depth = qsizetype(stack.size());
        if (frame.index == frame.size) {
            const bool isObject = frame.isObject;
            stack.pop_back();
            indent(out, depth - 1);
            out += isObject ? QLatin1Char('}') : QLatin1Char(']');
            if (!stack.empty() && stack.back().index < stack.back().size)
                out += QLatin1Char(',');
            out += QLatin1Char('\n');
            continue;
        }
        indent(out, depth);
        QJsonValue child;
        Run key{0, 0, Role::Key};
        bool hasKey = false;
        bool keyQuote = false;
        if (frame.isObject) {
            const auto it = frame.object.constBegin() + frame.index;
            key.start = out.size();
            keyQuote = appendEscaped(out, it.key());
            key.length = out.size() - key.start;
            hasKey = true;
            out += QLatin1String(" : ");
            child = it.value();
        } else {
            child = frame.array.at(frame.index);
        }
        ++frame.index;
        const bool last = frame.index == frame.size;
        if (child.isObject() || child.isArray()) {
            if (runs && hasKey && !keyQuote)
                runs->push_back(key);
            open(child); // the comma after it is written when it closes
            continue;
        }
        scalar(child, hasKey ? &key : nullptr, keyQuote);
        if (!last)
            out += QLatin1Char(',');
        out += QLatin1Char('\n');
    }
    return out;
}

} // namespace

QString prettyPrinted(const QJsonValue &value)
{
    return write(value, nullptr);
}

bool colourLine(QStringView line, qsizetype lineStart, std::vector<AttributedText::Run> &runs)
{
    const qsizetype n = line.size();
    qsizetype pos = 0;
    while (pos < n && line[pos] == u' ')
        ++pos;

    AttributedText::Run key{-1, 0, AttributedText::Role::Key};
    AttributedText::Run value{-1, 0, AttributedText::Role::Other};
    if (pos < n && line[pos] == u'"') {
        const qsizetype close = line.indexOf(u'"', pos + 1);
        if (close > 0 && line.sliced(close + 1).startsWith(u" : ")) {
            key = {lineStart + pos, close + 1 - pos, AttributedText::Role::Key};
            pos = close + 4;
        }
    }
    if (pos < n && line[pos] == u'"') {
        const qsizetype close = line.indexOf(u'"', pos + 1);
        if (close < 0)
            return false;
        value = {lineStart + pos, close + 1 - pos, AttributedText::Role::String};
        pos = close + 1;
    } else {
        const qsizetype from = pos;
        while (pos < n && isBareValueChar(line[pos]))
            ++pos;
        if (pos > from)
            value = {lineStart + from, pos - from, AttributedText::Role::Other};
    }
    if (pos < n && isLineEndChar(line[pos]))
        ++pos;
    if (pos < n && line[pos] == u',')
        ++pos;
    if (pos != n)
        return false;
    if (key.start >= 0)
        runs.push_back(key);
    if (value.start >= 0)
        runs.push_back(value);
    return true;
}

AttributedText colouredText(QString text)
{
    AttributedText result;
    result.text = std::move(text);
    const QStringView all(result.text);
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype end = all.indexOf(u'\n', start);
        if (end < 0)
            end = all.size();
        colourLine(all.sliced(start, end - start), start, result.runs);
        start = end + 1;
    }
    return result;
}

AttributedText attributedTextForJSON(const QJsonValue &value)
{
    AttributedText result;
    result.text = write(value, &result.runs);
    return result;
}

} // namespace tarvex::JsonHighlighter
