#pragma once

#include "platform/ui/ViewController.h"

#include <QList>
#include <QPointer>
#include <QRect>

#include <functional>

class QStackedWidget;
class QAbstractAnimation;

namespace tarvex {

// Shows one page at a time and slides pages in (push) and out (pop). The stack owns its pages; its view
// has the fixed size of the frame it was made with, and every page's view fills it.
class NavigationStack : public ViewController
{
    Q_OBJECT

public:
    NavigationStack(const QRect &frame, ViewController *rootViewController, QObject *parent = nullptr);
    ~NavigationStack() override;

    void pushViewController(ViewController *page, bool animated);
    // Does nothing while only the root page is shown. The popped page is destroyed once it is off screen.
    void popViewControllerAnimated(bool animated);

    ViewController *rootViewController() const;
    ViewController *topViewController() const;
    QList<ViewController *> viewControllers() const;
    bool isAnimating() const;

    // The slide's length in milliseconds for every stack; 0 switches pages at once (the tests use 0).
    static int animationDuration();
    static void setAnimationDuration(int milliseconds);

protected:
    QWidget *loadView() override;

private:
    void slide(QWidget *from, QWidget *to, int direction, bool animated, std::function<void()> done);
    void finishAnimation();

    QRect m_frame;
    QStackedWidget *m_stack = nullptr;
    QList<QPointer<ViewController>> m_pages;
    QPointer<QAbstractAnimation> m_animation;
    std::function<void()> m_pendingCompletion;
};

} // namespace tarvex
