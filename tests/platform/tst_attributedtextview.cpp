#include "platform/ui/AttributedTextView.h"
#include "platform/ui/JsonHighlighter.h"
#include "tests/support/TestMain.h"

#include <QClipboard>
#include <QScrollBar>
#include <QJsonObject>

using namespace tarvex;

class TestAttributedTextView : public QObject
{
    Q_OBJECT

private slots:
    void linesAndFinalLineFeed_data();
    void linesAndFinalLineFeed();
    void selectsAndCopies();
    void paintsColouredAndVeryLongLines();
};

void TestAttributedTextView::linesAndFinalLineFeed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("one line, no line feed") << QStringLiteral("abc") << 1;
    QTest::newRow("final line feed opens no line") << QStringLiteral("a\nb\n") << 2;
    QTest::newRow("empty lines count") << QStringLiteral("a\n\n\nb") << 4;
}

void TestAttributedTextView::linesAndFinalLineFeed()
{
    QFETCH(QString, text);
    QFETCH(int, lines);
    AttributedTextView view;
    AttributedText attributed;
    attributed.text = text;
    view.setAttributedText(attributed);
    QCOMPARE(view.lineCount(), lines);
    QCOMPARE(view.toPlainText(), text);
}

void TestAttributedTextView::selectsAndCopies()
{
    AttributedTextView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    AttributedText text;
    text.text = QStringLiteral("first line\nsecond line\n");
    view.setAttributedText(text);

    view.setFocus();
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view.selectedText(), text.text);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), text.text);

    // A drag from the left edge down to the second line selects across the line break.
    QWidget *viewport = view.viewport();
    const QFontMetrics metrics(view.textFont());
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(1, 2));
    QMouseEvent move(QEvent::MouseMove, QPointF(400, metrics.lineSpacing() + 2), viewport->mapToGlobal(QPointF(400, metrics.lineSpacing() + 2)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QCOMPARE(view.selectedText(), QStringLiteral("first line\nsecond line"));

    view.clearText();
    QCOMPARE(view.lineCount(), 0);
    QVERIFY(view.selectedText().isEmpty());
}

void TestAttributedTextView::paintsColouredAndVeryLongLines()
{
    AttributedTextView view;
    view.setColours({Qt::red, Qt::blue, Qt::green});
    view.resize(300, 200);
    AttributedText text = JsonHighlighter::attributedTextForJSON(QJsonObject{{"k", QString(100000, QLatin1Char('x'))}});
    view.setAttributedText(std::move(text));
    QCOMPARE(view.lineCount(), 3);
    const QImage image = view.grab().toImage();
    bool red = false;
    for (int y = 0; y < image.height() && !red; ++y)
        for (int x = 0; x < image.width() && !red; ++x)
            red = image.pixelColor(x, y).red() > 200 && image.pixelColor(x, y).green() < 80;
    QVERIFY2(red, "the key is drawn in its colour");
    // Scrolled far to the right along the long line.
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum() / 2);
    view.grab();
}

TARVEX_TEST_MAIN(TestAttributedTextView)
#include "tst_attributedtextview.moc"
