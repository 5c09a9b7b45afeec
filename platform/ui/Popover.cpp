#include "platform/ui/Popover.h"

#include "platform/ui/ViewController.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleOption>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace tarvex {

namespace {

// The popover's window has the edge of the style's popups (its menus): without it a white list in the
// popover runs into the white list under it.
class PopoverWindow : public QFrame
{
public:
    PopoverWindow(QWidget *parent, Qt::WindowFlags flags)
        : QFrame(parent, flags)
    {
        setFrameShape(QFrame::NoFrame);
    }

    int edgeWidth() const { return std::max(1, style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, this)); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QStyleOptionFrame option;
        option.initFrom(this);
        option.lineWidth = edgeWidth();
        option.midLineWidth = 0;
        style()->drawPrimitive(QStyle::PE_FrameMenu, &option, &painter, this);
    }
};

// The first widget of the window's tab order that takes the keyboard.
QWidget *firstFocusableChild(QWidget *window)
{
    for (QWidget *widget = window->nextInFocusChain(); widget && widget != window;
         widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && widget->isVisibleTo(window)
            && window->isAncestorOf(widget))
            return widget;
    }
    return nullptr;
}

} // namespace

Popover::Popover(QObject *parent)
    : QObject(parent)
{ }

Popover::~Popover()
{
    delete m_window.data();
    delete m_content.data();
}

void Popover::setContentViewController(ViewController *controller)
{
    if (m_content == controller)
        return;
    delete m_content.data();
    m_content = controller;
    if (controller)
        controller->setParent(this);
}

void Popover::setContentSize(const QSize &size)
{
    m_contentSize = size;
    if (m_window)
        m_window->resize(windowSize());
}

QSize Popover::windowSize() const
{
    const int edge = m_window ? static_cast<PopoverWindow *>(m_window.data())->edgeWidth() : 0;
    return m_contentSize + QSize(2 * edge, 2 * edge);
}

void Popover::showRelativeToRect(const QRect &rect, QWidget *view, Edge preferredEdge)
{
    if (!m_content || !view)
        return;
    if (!m_window) {
        const Qt::WindowFlags flags = m_behavior == ApplicationDefined ? Qt::Tool | Qt::FramelessWindowHint : Qt::Popup;
        auto *window = new PopoverWindow(view->window(), flags);
        m_window = window;
        m_window->setObjectName(QStringLiteral("Popover"));
        // Qt replays the press that closes a popup only on some platforms (X11 swallows it); the
        // popover forwards a press on its anchor button itself, so it must never be replayed as well.
        m_window->setAttribute(Qt::WA_NoMouseReplay);
        m_window->installEventFilter(this);
        auto *layout = new QVBoxLayout(m_window);
        const int edge = window->edgeWidth();
        layout->setContentsMargins(edge, edge, edge, edge);
        layout->addWidget(m_content->view());
    }
    m_anchor = view;
    m_window->resize(windowSize());

    const QRect global(view->mapToGlobal(rect.topLeft()), rect.size());
    const QSize size = m_window->size();
    QPoint origin;
    switch (preferredEdge) {
    case MaxYEdge:
        origin = QPoint(global.center().x() - size.width() / 2, global.bottom() + 1);
        break;
    case MinYEdge:
        origin = QPoint(global.center().x() - size.width() / 2, global.top() - size.height());
        break;
    case MaxXEdge:
        origin = QPoint(global.right() + 1, global.center().y() - size.height() / 2);
        break;
    case MinXEdge:
        origin = QPoint(global.left() - size.width(), global.center().y() - size.height() / 2);
        break;
    }
    if (QScreen *screen = view->screen()) {
        const QRect available = screen->availableGeometry();
        origin.setX(
            std::clamp(origin.x(), available.left(), std::max(available.left(), available.right() - size.width() + 1)));
        origin.setY(
            std::clamp(origin.y(), available.top(), std::max(available.top(), available.bottom() - size.height() + 1)));
    }
    m_window->move(origin);
    // A popup takes the keyboard with the widget that has its focus: without one, the keys reach
    // nothing until Tab is pressed.
    if (!m_window->focusWidget()) {
        if (QWidget *first = firstFocusableChild(m_window))
            first->setFocus(Qt::PopupFocusReason);
    }
    m_window->show();
}

bool Popover::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: the window's own destruction still sends it events, when it is no QFrame any more.
    if (event->type() == QEvent::MouseButtonPress && m_behavior != ApplicationDefined && watched == m_window) {
        auto *press = static_cast<QMouseEvent *>(event);
        auto *button = qobject_cast<QAbstractButton *>(m_anchor.data());
        if (press->button() == Qt::LeftButton && button && button->isEnabled()
            && !m_window->rect().contains(press->position().toPoint())
            && button->rect().contains(button->mapFromGlobal(press->globalPosition().toPoint()))) {
            // The press closes the popover (Qt's popup handling, below); the click it began is the
            // button's, once the popup is gone.
            QMetaObject::invokeMethod(
                button,
                [button = QPointer<QAbstractButton>(button)] {
                    if (button)
                        button->click();
                },
                Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

void Popover::close()
{
    if (m_window)
        m_window->hide();
}

} // namespace tarvex
