/*
 * Checks a navigation stack of view controllers. Pushing makes the new controller the top, a child
 * of the stack, and the stacked widget's current page at the stack's frame size. Popping brings
 * back the controller below. init sets the animation duration to zero before every test, so the
 * comparisons made right after a push or pop see settled state. The slide test raises the duration
 * so its push is still running when it checks. Other tests cover popping the last controller and
 * presenting a stack as a window-modal sheet.
 */
#include "platform/ui/NavigationStack.h"
#include "tests/support/TestMain.h"

#include <QDialog>
#include <QMainWindow>
#include <QStackedWidget>

using namespace tarvex;

namespace {

class Page : public ViewController
{
    Q_OBJECT
public:
    using ViewController::ViewController;
    // Counts viewWillAppear calls, so a test can tell how many times the controller was about to
    // be shown.
    int appears = 0;

protected:
    void viewWillAppear() override { ++appears; }
};

} // namespace

class TestNavigationStack : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test; the direct comparisons after each push or pop expect a zero duration
    // to leave nothing in flight.
    void init() { NavigationStack::setAnimationDuration(0); }
    void pushAndPop();
    void popOnRootDoesNothing();
    void animatedSlideSettlesOnNextChange();
    void presentedAsSheetOfFrameSize();
};

void TestNavigationStack::pushAndPop()
{
    auto *root = new Page;
    NavigationStack stack(QRect(0, 0, 450, 300), root);
    stack.view()->show();
    QCOMPARE(root->appears, 1);

    // QPointer turns null once the popped controller is deleted; the last check polls for that
    // while processing events, since deletion may be deferred.
    QPointer<Page> second = new Page;
    stack.pushViewController(second, true);
    QVERIFY(second->isViewLoaded());
    QCOMPARE(stack.topViewController(), second.data());
    QCOMPARE(second->parentViewController(), &stack);
    auto *widget = qobject_cast<QStackedWidget *>(stack.view());
    QCOMPARE(widget->currentWidget(), second->view());
    QCOMPARE(second->view()->size(), QSize(450, 300));

    stack.popViewControllerAnimated(true);
    QCOMPARE(stack.topViewController(), root);
    QCOMPARE(widget->currentWidget(), root->view());
    QCOMPARE(root->appears, 2); // shown again, so it rebuilds what it shows
    QTRY_VERIFY(second.isNull());
}

void TestNavigationStack::popOnRootDoesNothing()
{
    QPointer<Page> root = new Page;
    NavigationStack stack(QRect(0, 0, 450, 300), root);
    stack.view()->show();
    stack.popViewControllerAnimated(true);
    // Flushes deferred deletions, so that if the pop had scheduled the root for deletion, the
    // QPointer check below would see it null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(root);
    QCOMPARE(stack.viewControllers(), QList<ViewController *> {root.data()});
}

void TestNavigationStack::animatedSlideSettlesOnNextChange()
{
    // A minute-long slide keeps the push in progress for the checks that follow, with both views
    // visible mid-slide.
    NavigationStack::setAnimationDuration(60000);
    auto *root = new Page;
    NavigationStack stack(QRect(0, 0, 450, 300), root);
    stack.view()->show();
    auto *second = new Page;
    stack.pushViewController(second, true);
    QVERIFY(stack.isAnimating());
    QVERIFY(second->view()->isVisible() && root->view()->isVisible());
    // A pop in the middle of the slide completes the push first, then pops from a settled stack.
    NavigationStack::setAnimationDuration(0);
    stack.popViewControllerAnimated(true);
    QVERIFY(!stack.isAnimating());
    QCOMPARE(stack.topViewController(), root);
    QCOMPARE(root->view()->pos(), QPoint(0, 0));
}

void TestNavigationStack::presentedAsSheetOfFrameSize()
{
    QMainWindow window;
    Page content;
    window.setCentralWidget(content.view());
    window.resize(800, 600);
    window.show();
    // The stack's frame is 450 by 300, not the 800 by 600 window, and that frame is the size the
    // final check expects for its view.
    auto *stack = new NavigationStack(QRect(0, 0, 450, 300), new Page);
    content.presentViewControllerAsSheet(stack);
    QVERIFY(stack->sheet());
    QCOMPARE(stack->sheet()->windowModality(), Qt::WindowModal);
    QCOMPARE(stack->view()->size(), QSize(450, 300));
}

TARVEX_TEST_MAIN(TestNavigationStack)
#include "tst_navigationstack.moc"
