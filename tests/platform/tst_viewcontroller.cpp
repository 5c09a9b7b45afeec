/*
 * Checks the view-controller layer. The view is built lazily and only once, calling viewDidLoad(),
 * and showing it calls viewWillAppear(). A Storyboard builds controllers from factories registered
 * under an identifier. Presenting as a sheet makes a window-modal sheet parented to the top
 * window, and dismissing it deletes the presented controller.
 */
#include "platform/ui/Storyboard.h"
#include "tests/support/TestMain.h"

#include <QDialog>
#include <QMainWindow>

using namespace tarvex;

namespace {

// Counts the two hooks so that tests can check how often the base class calls them.
class Probe : public ViewController
{
    Q_OBJECT
public:
    using ViewController::ViewController;
    int loads = 0;
    int appears = 0;

protected:
    void viewDidLoad() override { ++loads; }
    void viewWillAppear() override { ++appears; }
};

} // namespace

class TestViewController : public QObject
{
    Q_OBJECT

private slots:
    void viewLoadsOnceAndAppearsOnShow();
    void storyboardBuildsByIdentifier();
    void sheetIsWindowModalAndDismisses();
};

void TestViewController::viewLoadsOnceAndAppearsOnShow()
{
    Probe probe;
    // Nothing is built until view() is first called.
    QVERIFY(!probe.isViewLoaded());
    QWidget *view = probe.view();
    QCOMPARE(probe.view(), view);
    QCOMPARE(probe.loads, 1);
    view->show();
    QCOMPARE(probe.appears, 1);
}

void TestViewController::storyboardBuildsByIdentifier()
{
    Storyboard storyboard;
    storyboard.registerScene(QStringLiteral("ProbeController"), [] { return new Probe; });
    std::unique_ptr<Probe> probe(storyboard.instantiate<Probe>(QStringLiteral("ProbeController")));
    QVERIFY(probe);
    QCOMPARE(probe->identifier(), QStringLiteral("ProbeController"));
    // An identifier that was never registered gives a null controller.
    QVERIFY(!storyboard.instantiateControllerWithIdentifier(QStringLiteral("Missing")));
}

void TestViewController::sheetIsWindowModalAndDismisses()
{
    QMainWindow window;
    Probe content;
    window.setCentralWidget(content.view());
    window.show();
    QPointer<Probe> presented = new Probe;
    content.presentViewControllerAsSheet(presented);
    QVERIFY(presented->sheet());
    QCOMPARE(presented->sheet()->windowModality(), Qt::WindowModal);
    QCOMPARE(presented->sheet()->parentWidget(), &window);
    QCOMPARE(presented->presentingViewController(), &content);
    content.dismissViewController(presented);
    // QTRY_VERIFY keeps processing events until the pointer clears or the wait times out, so a
    // deletion carried out through the event loop is still seen.
    QTRY_VERIFY(presented.isNull()); // the sheet took its controller with it
}

TARVEX_TEST_MAIN(TestViewController)
#include "tst_viewcontroller.moc"
