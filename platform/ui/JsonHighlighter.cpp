#include "platform/ui/JsonHighlighter.h"

#include <QJsonArray>
#include <QJsonObject>

#include <QThread>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <thread>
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

void appendInteger(QString &out, qint64 value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(QLatin1StringView(buffer, result.ptr - buffer));
}

void appendNumber(QString &out, double value)
{
    if (!std::isfinite(value)) {
        out += QLatin1String("null");
        return;
    }
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        appendInteger(out, qint64(value));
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
            appendInteger(out, value.toInteger());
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
    static constexpr char spaces[] = "                                                                ";
    constexpr qsizetype chunk = sizeof(spaces) - 1;
    for (qsizetype left = depth * 2; left > 0; left -= chunk)
        out.append(QLatin1StringView(spaces, std::min(left, chunk)));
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

using Run = AttributedText::Run;
using Role = AttributedText::Role;

Frame frameFor(const QJsonValue &container)
{
    Frame frame;
    frame.isObject = container.isObject();
    if (frame.isObject) {
        frame.object = container.toObject();
        frame.size = frame.object.size();
    } else {
        frame.array = container.toArray();
        frame.size = frame.array.size();
    }
    return frame;
}

// Writes the lines of the container's children [from, to) at one level below baseDepth, commas as in
// the whole container. With runs, colours each line as the line rule would: a line whose key or string
// value held a double quote gets no run. Offsets are relative to out's start.
void writeChildren(QString &out, std::vector<Run> *runs, Frame root, qsizetype from, qsizetype to,
                   qsizetype baseDepth)
{
    auto pushRun = [&](qsizetype start, qsizetype length, Role role) {
        runs->push_back({qint32(start), qint32(length), role});
    };
    std::vector<Frame> stack;
    root.index = from;
    stack.push_back(std::move(root));
    while (true) {
        Frame &frame = stack.back();
        const qsizetype depth = baseDepth + qsizetype(stack.size());
        const qsizetype limit = stack.size() == 1 ? to : frame.size;
        if (frame.index == limit) {
            if (stack.size() == 1)
                break;
            const bool isObject = frame.isObject;
            stack.pop_back();
            indent(out, depth - 1);
            out += isObject ? QLatin1Char('}') : QLatin1Char(']');
            if (stack.back().index < stack.back().size)
                out += QLatin1Char(',');
            out += QLatin1Char('\n');
            continue;
        }
        indent(out, depth);
        QJsonValue child;
        qsizetype keyStart = -1;
        qsizetype keyLength = 0;
        bool keyQuote = false;
        if (frame.isObject) {
            const auto it = frame.object.constBegin() + frame.index;
            keyStart = out.size();
            keyQuote = appendEscaped(out, it.key());
            keyLength = out.size() - keyStart;
            out += QLatin1String(" : ");
            child = it.value();
        } else {
            child = frame.array.at(frame.index);
        }
        ++frame.index;
        const bool last = frame.index == frame.size;
        if (child.isObject() || child.isArray()) {
            if (runs && keyStart >= 0 && !keyQuote)
                pushRun(keyStart, keyLength, Role::Key);
            Frame opened = frameFor(child);
            out += opened.isObject ? QLatin1Char('{') : QLatin1Char('[');
            out += QLatin1Char('\n');
            if (opened.size == 0)
                out += QLatin1Char('\n');
            stack.push_back(std::move(opened)); // the comma after it is written when it closes
            continue;
        }
        const qsizetype valueStart = out.size();
        const bool valueQuote = appendScalar(out, child);
        if (runs && !keyQuote && !valueQuote) {
            if (keyStart >= 0)
                pushRun(keyStart, keyLength, Role::Key);
            pushRun(valueStart, out.size() - valueStart, child.isString() ? Role::String : Role::Other);
        }
        if (!last)
            out += QLatin1Char(',');
        out += QLatin1Char('\n');
    }
}

// Large containers are written in slices on several threads and joined; the text is the same.
constexpr qsizetype kChildrenPerSlice = 2048;

QString write(const QJsonValue &value, std::vector<Run> *runs)
{
    QString out;
    if (!value.isObject() && !value.isArray()) {
        const bool quote = appendScalar(out, value);
        if (runs && !quote)
            runs->push_back({0, qint32(out.size()), value.isString() ? Role::String : Role::Other});
        out += QLatin1Char('\n');
        return out;
    }
    const Frame root = frameFor(value);
    const QLatin1Char open = root.isObject ? QLatin1Char('{') : QLatin1Char('[');
    const QLatin1Char close = root.isObject ? QLatin1Char('}') : QLatin1Char(']');
    out += open;
    out += QLatin1Char('\n');
    if (root.size == 0) {
        out += QLatin1Char('\n');
    } else {
        const qsizetype slices = std::clamp<qsizetype>(root.size / kChildrenPerSlice, 1,
                                                       std::clamp(QThread::idealThreadCount(), 1, 8));
        struct Slice
        {
            QString text;
            std::vector<Run> runs;
        };
        std::vector<Slice> parts(static_cast<size_t>(slices));
        auto writeSlice = [&](qsizetype i) {
            const qsizetype from = root.size * i / slices;
            const qsizetype to = root.size * (i + 1) / slices;
            writeChildren(parts[size_t(i)].text, runs ? &parts[size_t(i)].runs : nullptr, root, from, to, 0);
        };
        std::vector<std::thread> threads;
        for (qsizetype i = 1; i < slices; ++i)
            threads.emplace_back(writeSlice, i);
        writeSlice(0);
        for (std::thread &thread : threads)
            thread.join();

        qsizetype total = out.size() + 2;
        size_t runCount = 0;
        for (const Slice &part : parts) {
            total += part.text.size();
            runCount += part.runs.size();
        }
        out.reserve(total);
        if (runs)
            runs->reserve(runs->size() + runCount);
        for (Slice &part : parts) {
            const qint32 offset = qint32(out.size());
            out += part.text;
            part.text = QString();
            if (runs) {
                for (Run run : part.runs) {
                    run.start += offset;
                    runs->push_back(run);
                }
                std::vector<Run>().swap(part.runs);
            }
        }
    }
    out += close;
    out += QLatin1Char('\n');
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

    auto run = [lineStart](qsizetype start, qsizetype length, AttributedText::Role role) {
        return AttributedText::Run{qint32(lineStart + start), qint32(length), role};
    };
    AttributedText::Run key{-1, 0, AttributedText::Role::Key};
    AttributedText::Run value{-1, 0, AttributedText::Role::Other};
    if (pos < n && line[pos] == u'"') {
        const qsizetype close = line.indexOf(u'"', pos + 1);
        if (close > 0 && line.sliced(close + 1).startsWith(u" : ")) {
            key = run(pos, close + 1 - pos, AttributedText::Role::Key);
            pos = close + 4;
        }
    }
    if (pos < n && line[pos] == u'"') {
        const qsizetype close = line.indexOf(u'"', pos + 1);
        if (close < 0)
            return false;
        value = run(pos, close + 1 - pos, AttributedText::Role::String);
        pos = close + 1;
    } else {
        const qsizetype from = pos;
        while (pos < n && isBareValueChar(line[pos]))
            ++pos;
        if (pos > from)
            value = run(from, pos - from, AttributedText::Role::Other);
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
    if (result.text.size() > std::numeric_limits<qint32>::max())
        return result;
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
