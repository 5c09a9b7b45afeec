/*
 * Keeps an ordered list of page controllers over a QStackedWidget and moves between them by
 * sliding the outgoing and incoming views sideways. Push and pop first build the view and settle
 * any running slide through finishAnimation, then hand both widgets to slide, which either
 * switches at once or runs a parallel position animation. The work that must follow a slide
 * (making the target current, resetting the outgoing widget, removing a popped page) waits in
 * m_pendingCompletion and runs once, when the animation finishes or when the next push or pop cuts
 * it short; the destructor drops it unrun.
 */
#include "platform/ui/NavigationStack.h"

#include <QEasingCurve>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QStackedWidget>

#include <atomic>

namespace tarvex {

namespace {
// Shared by every stack; atomic, so reads and writes from different threads do not race.
std::atomic<int> g_animationDuration {250};
} // namespace

NavigationStack::NavigationStack(const QRect &frame, ViewController *rootViewController, QObject *parent)
    : ViewController(parent)
    , m_frame(frame)
{
    // A null root leaves the stack empty: rootViewController then answers nullptr and a pop does
    // nothing.
    if (rootViewController) {
        addChildViewController(rootViewController);
        m_pages.append(rootViewController);
    }
}

NavigationStack::~NavigationStack()
{
    if (m_animation)
        m_animation->stop();
    // Dropped without running, since the completion captures this and would touch m_stack.
    m_pendingCompletion = nullptr;
}

int NavigationStack::animationDuration()
{
    return g_animationDuration.load();
}

void NavigationStack::setAnimationDuration(int milliseconds)
{
    // A negative value becomes 0, which slide treats as a switch at once.
    g_animationDuration = qMax(0, milliseconds);
}

QWidget *NavigationStack::loadView()
{
    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("navigationStack"));
    m_stack->setFixedSize(m_frame.size());
    // Pages whose controller is already gone are skipped; the last page becomes current.
    for (const QPointer<ViewController> &page : std::as_const(m_pages)) {
        if (page)
            m_stack->addWidget(page->view());
    }
    if (!m_pages.isEmpty() && m_pages.last())
        m_stack->setCurrentWidget(m_pages.last()->view());
    return m_stack;
}

void NavigationStack::pushViewController(ViewController *page, bool animated)
{
    if (!page)
        return;
    // A page already on the stack is ignored, so no controller appears twice.
    for (const QPointer<ViewController> &existing : std::as_const(m_pages)) {
        if (existing == page)
            return;
    }
    // view() builds m_stack when needed, so it is non-null below; settling first makes
    // currentWidget the real top page.
    view();
    finishAnimation();
    addChildViewController(page);
    QWidget *outgoing = m_stack->currentWidget();
    QWidget *incoming = page->view();
    m_pages.append(page);
    m_stack->addWidget(incoming);
    slide(outgoing, incoming, 1, animated, {});
}

void NavigationStack::popViewControllerAnimated(bool animated)
{
    view();
    finishAnimation();
    if (m_pages.size() <= 1)
        return;
    // Taken off the list before the slide, so topViewController already answers the page below
    // while it slides in.
    QPointer<ViewController> popped = m_pages.takeLast();
    ViewController *below = m_pages.last();
    if (!popped || !below)
        return;
    QWidget *outgoing = popped->view();
    slide(outgoing, below->view(), -1, animated, [this, popped, outgoing] {
        m_stack->removeWidget(outgoing);
        if (popped)
            popped->deleteLater();
    });
}

ViewController *NavigationStack::rootViewController() const
{
    return m_pages.isEmpty() ? nullptr : m_pages.first().data();
}

ViewController *NavigationStack::topViewController() const
{
    return m_pages.isEmpty() ? nullptr : m_pages.last().data();
}

QList<ViewController *> NavigationStack::viewControllers() const
{
    QList<ViewController *> pages;
    for (const QPointer<ViewController> &page : m_pages) {
        if (page)
            pages.append(page);
    }
    return pages;
}

bool NavigationStack::isAnimating() const
{
    return !m_animation.isNull();
}

void NavigationStack::slide(QWidget *from, QWidget *to, int direction, bool animated, std::function<void()> done)
{
    const int duration = animationDuration();
    // Switches at once when not animated, at duration 0, with no outgoing widget (the first push
    // onto an empty stack) or while the stack is hidden; done then runs synchronously.
    if (!animated || duration == 0 || !from || !m_stack->isVisible()) {
        m_stack->setCurrentWidget(to);
        if (done)
            done();
        return;
    }
    const int width = m_stack->width();
    // Direction 1 (push) starts the incoming page one width to the right: at width 400 it moves
    // from x 400 to 0 while the outgoing one moves from 0 to -400; direction -1 (pop) mirrors
    // this.
    to->setGeometry(direction * width, 0, width, m_stack->height());
    to->show();
    to->raise();

    auto *group = new QParallelAnimationGroup(this);
    auto *out = new QPropertyAnimation(from, "pos", group);
    out->setStartValue(QPoint(0, 0));
    out->setEndValue(QPoint(-direction * width, 0));
    auto *in = new QPropertyAnimation(to, "pos", group);
    in->setStartValue(QPoint(direction * width, 0));
    in->setEndValue(QPoint(0, 0));
    for (QPropertyAnimation *animation : {out, in}) {
        animation->setDuration(duration);
        animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    // Either widget may be destroyed before the completion runs.
    QPointer<QWidget> fromGuard(from);
    QPointer<QWidget> toGuard(to);
    m_pendingCompletion = [this, fromGuard, toGuard, done = std::move(done)] {
        if (toGuard)
            m_stack->setCurrentWidget(toGuard);
        if (fromGuard)
            fromGuard->move(0, 0);
        if (done)
            done();
    };
    connect(group, &QAbstractAnimation::finished, this, &NavigationStack::finishAnimation);
    m_animation = group;
    // DeleteWhenStopped frees the group once it stops; m_animation is a QPointer, so isAnimating
    // turns false by itself.
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

// Completes a running slide at once, so that a push or pop during a slide starts from a settled stack.
void NavigationStack::finishAnimation()
{
    // Taken out first, so a push or pop started from inside the completion finds no pending work;
    // disconnecting before stop keeps the group's signals from calling back in.
    std::function<void()> completion = std::move(m_pendingCompletion);
    m_pendingCompletion = nullptr;
    if (m_animation) {
        QAbstractAnimation *animation = m_animation;
        m_animation = nullptr;
        animation->disconnect(this);
        animation->stop();
    }
    if (completion)
        completion();
}

} // namespace tarvex
