#include "platform/ui/SplitViewAutosave.h"

#include "platform/UserDefaults.h"

#include <QRegularExpression>
#include <QSplitter>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarvex::SplitViewAutosave {

namespace {

const char *const kNameProperty = "tarvexAutosaveName";
const char *const kConnectedProperty = "tarvexAutosaveConnected";

// QSplitter keeps moveSplitter() for its handles; this is the one place that needs it from outside.
struct SplitterAccess : QSplitter
{
    static void move(QSplitter *splitter, int position, int handleIndex)
    {
        (splitter->*(&SplitterAccess::moveSplitter))(position, handleIndex);
    }
};

QStringList savedFrames(const QVariant &value)
{
    QStringList frames;
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant &item : value.toList()) {
            if (item.typeId() != QMetaType::QString)
                return {};
            frames.append(item.toString());
        }
    }
    return frames;
}

// A saved position or size rounded to the splitter's pixels, or nothing when it is not finite, is
// negative or lies beyond the largest extent a widget can have: no layout of ours saved it, and no
// divider moves to it.
std::optional<int> coordinate(double value)
{
    const double rounded = std::round(value);
    if (!(rounded >= 0.0 && rounded <= double(QWIDGETSIZE_MAX)))
        return std::nullopt;
    return int(rounded);
}

} // namespace

QString keyForAutosaveName(const QString &autosaveName)
{
    return QStringLiteral("NSSplitView Subview Frames %1").arg(autosaveName);
}

void setAutosaveName(QSplitter *splitter, const QString &autosaveName)
{
    if (!splitter)
        return;
    splitter->setProperty(kNameProperty, autosaveName);
    if (!splitter->property(kConnectedProperty).toBool()) {
        splitter->setProperty(kConnectedProperty, true);
        QObject::connect(splitter, &QSplitter::splitterMoved, splitter, [splitter] { saveFrames(splitter); });
    }
}

QString autosaveName(const QSplitter *splitter)
{
    return splitter ? splitter->property(kNameProperty).toString() : QString();
}

void saveFrames(QSplitter *splitter)
{
    const QString name = autosaveName(splitter);
    if (name.isEmpty())
        return;
    QStringList frames;
    for (int i = 0; i < splitter->count(); ++i) {
        const QRect frame = splitter->widget(i)->geometry();
        frames.append(
            QStringLiteral("%1, %2, %3, %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
    }
    UserDefaults::standard().setStringList(keyForAutosaveName(name), frames);
}

float leadingFloatValue(const QString &text)
{
    static const QRegularExpression number(QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return 0.0f;
    // Past the float range toFloat() gives the infinity of that sign, which no divider can take.
    return match.captured(0).trimmed().toFloat();
}

void restoreAutosavedPositions(QSplitter *splitter)
{
    const QString name = autosaveName(splitter);
    if (name.isEmpty())
        return;
    const QStringList frames = savedFrames(UserDefaults::standard().value(keyForAutosaveName(name)));
    if (frames.size() < 2)
        return;

    const bool sideBySide = splitter->orientation() == Qt::Horizontal;
    const int originComponent = sideBySide ? 0 : 1;
    const int sizeComponent = sideBySide ? 2 : 3;

    // Divider i sits after pane i: at the first pane's size, then at each later pane's origin plus size.
    // The sum is taken in double, so that two saved values near the float limit cannot overflow.
    QList<std::optional<int>> positions;
    QList<std::optional<int>> savedSizes;
    for (const QString &frame : frames) {
        const QStringList components = frame.split(QStringLiteral(", "));
        if (components.size() < 4)
            break;
        const double size = leadingFloatValue(components.at(sizeComponent));
        const double origin = leadingFloatValue(components.at(originComponent));
        savedSizes.append(coordinate(size));
        positions.append(coordinate(positions.isEmpty() ? size : origin + size));
    }
    const int dividers = qMin<int>(frames.size() - 1, splitter->count() - 1);
    const int usable = qMin<int>(dividers, positions.size());
    if (std::none_of(positions.cbegin(), positions.cbegin() + qMax(0, usable),
            [](const std::optional<int> &position) { return position.has_value(); }))
        return;

    const int extent = sideBySide ? splitter->width() : splitter->height();
    if (splitter->isVisible() && extent > 0) {
        for (int i = 0; i < usable; ++i) {
            if (positions.at(i))
                SplitterAccess::move(splitter, *positions.at(i), i + 1);
        }
        return;
    }

    // Not laid out yet: moving a handle means nothing before the splitter has its size, so give the
    // panes the sizes that put the dividers there; QSplitter keeps them once it is shown at that size.
    // A divider without a usable position stays where the present sizes put it.
    QList<int> sizes = splitter->sizes();
    const int handle = splitter->handleWidth();
    int previousEnd = 0;
    int presentEnd = 0;
    for (int i = 0; i < usable; ++i) {
        presentEnd += sizes.at(i);
        const int position = positions.at(i).value_or(presentEnd);
        presentEnd += handle;
        sizes[i] = qMax(0, position - previousEnd);
        previousEnd = position + handle;
    }
    if (usable < savedSizes.size() && usable < sizes.size() && positions.at(usable - 1) && savedSizes.at(usable))
        sizes[usable] = *savedSizes.at(usable);
    splitter->setSizes(sizes);
}

} // namespace tarvex::SplitViewAutosave
