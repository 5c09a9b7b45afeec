/*
 * Tests AttributedTextView, which shows UTF-8 text split into lines, with an optional rule that
 * marks coloured runs on each line. Some cases check the text model: line counting, plain-text
 * round trips and what selections copy. Others run a shown window with real keyboard, mouse and
 * scroll-bar input. On-screen results such as highlight extents, scroll ranges and red pixels are
 * compared with QFontMetrics or QTextLayout measurements made with the view's textFont. Horizontal
 * positions allow a 4-pixel margin at each side of the text.
 */
#include "platform/ui/AttributedTextView.h"
#include "tests/support/TestMain.h"

#include <QClipboard>
#include <QJsonObject>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextLayout>

using namespace tarvex;

class TestAttributedTextView : public QObject
{
    Q_OBJECT

private slots:
    void linesAndFinalLineFeed_data();
    void linesAndFinalLineFeed();
    void selectsAndCopies();
    void paintsColouredAndVeryLongLines();
    void longLineSelectionCopiesWhatIsHighlighted();
    void lineStartingWithU_FEFFCopiesIt();
    void scrollRangeIsTheWidestLineAsDrawn_data();
    void scrollRangeIsTheWidestLineAsDrawn();
};

void TestAttributedTextView::linesAndFinalLineFeed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");
    // Empty text has no lines at all, not one empty line.
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("one line, no line feed") << QStringLiteral("abc") << 1;
    // A final line feed opens no line, yet toPlainText keeps it, so the text comes back exactly as
    // given.
    QTest::newRow("final line feed opens no line") << QStringLiteral("a\nb\n") << 2;
    QTest::newRow("empty lines count") << QStringLiteral("a\n\n\nb") << 4;
}

void TestAttributedTextView::linesAndFinalLineFeed()
{
    QFETCH(QString, text);
    QFETCH(int, lines);
    AttributedTextView view;
    AttributedText attributed;
    attributed.text = text.toUtf8();
    view.setAttributedText(attributed);
    QCOMPARE(view.lineCount(), lines);
    QCOMPARE(view.toPlainText(), text);
}

void TestAttributedTextView::selectsAndCopies()
{
    AttributedTextView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
    const QString all = QStringLiteral("first line\nsecond line\n");
    AttributedText text;
    text.text = all.toUtf8();
    view.setAttributedText(text);

    view.setFocus();
    // Ctrl+A selects everything including the final line feed, and Ctrl+C copies the same text.
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view.selectedText(), all);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), all);

    // A drag from the left edge down to the second line selects across the line break.
    QWidget *viewport = view.viewport();
    const QFontMetrics metrics(view.textFont());
    // The press lands near the left edge of the first line; the move goes one line spacing down
    // and to x 400, past the end of the second line, so the selection stops before the final line
    // feed.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(1, 2));
    // The move carries LeftButton in its button state, so the view treats it as a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(400, metrics.lineSpacing() + 2),
        viewport->mapToGlobal(QPointF(400, metrics.lineSpacing() + 2)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QCOMPARE(view.selectedText(), QStringLiteral("first line\nsecond line"));

    // Clearing drops both the lines and the selection.
    view.clearText();
    QCOMPARE(view.lineCount(), 0);
    QVERIFY(view.selectedText().isEmpty());
}

void TestAttributedTextView::paintsColouredAndVeryLongLines()
{
    AttributedTextView view;
    // The pixel search below looks for red from this list.
    view.setColours({Qt::red, Qt::blue, Qt::green});
    view.resize(300, 200);
    // The rule the view is given colours each line's first word as a key.
    AttributedText text;
    text.text = "{\n  key " + QByteArray(100000, 'x') + "\n}\n";
    // Run starts are absolute offsets into the text: on the second line, which starts at offset 2,
    // "key" sits at index 2, so the run is {4, 3, Key}; lines without "key" return false and get
    // no run.
    text.lineRule = [](QStringView line, qsizetype lineStart, std::vector<AttributedText::Run> &runs) {
        const qsizetype at = line.indexOf(u"key");
        if (at < 0)
            return false;
        runs.push_back({qint32(lineStart + at), 3, AttributedText::Role::Key});
        return true;
    };
    view.setAttributedText(std::move(text));
    // Three lines, because the final line feed opens none.
    QCOMPARE(view.lineCount(), 3);
    const QImage image = view.grab().toImage();
    bool red = false;
    for (int y = 0; y < image.height() && !red; ++y)
        for (int x = 0; x < image.width() && !red; ++x)
            red = image.pixelColor(x, y).red() > 200 && image.pixelColor(x, y).green() < 80;
    QVERIFY2(red, "the key is drawn in its colour");
    // Scrolled far to the right along the long line.
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum() / 2);
    // Only that painting far along the 100,000-character line completes is checked; the image is
    // not inspected.
    view.grab();
}

void TestAttributedTextView::longLineSelectionCopiesWhatIsHighlighted()
{
    // A line far over 2,000 characters of wide glyphs, surrogate pairs and an emoji with a modifier.
    QString line;
    // The mixed pattern is repeated until the line holds at least 6000 UTF-16 code units.
    while (line.size() < 6000)
        line += QStringLiteral(u"漢字😀aé👍🏽—W");
    AttributedTextView view;
    view.resize(700, 120);
    AttributedText text;
    text.text = line.toUtf8();
    view.setAttributedText(text);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
    view.activateWindow();
    view.setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(view.hasFocus(), 30000);

    // A real drag along the first line through the window, then Ctrl+C to the focused view.
    QWidget *viewport = view.viewport();
    QWindow *window = view.windowHandle();
    // y is the vertical middle of the first line.
    const int y = QFontMetrics(view.textFont()).lineSpacing() / 2;
    // The drag points are given in viewport coordinates and mapped into the view, because the
    // QWindow overloads take positions in the shown view's window.
    const QPoint from = viewport->mapTo(&view, QPoint(37, y));
    const QPoint to = viewport->mapTo(&view, QPoint(331, y));
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    QTest::mouseMove(window, (from + to) / 2);
    QTest::mouseMove(window, to);
    QTest::mouseRelease(window, Qt::LeftButton, {}, to);
    // The clipboard is cleared first, so stale text cannot pass the checks.
    QApplication::clipboard()->clear();
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QApplication::clipboard()->text();
    QVERIFY(copied.size() > 10);
    // The copied text neither starts nor ends in the middle of a surrogate pair.
    QVERIFY(!copied.front().isLowSurrogate() && !copied.back().isHighSurrogate());
    QVERIFY(line.contains(copied));

    // The highlight's extent on screen.
    const QImage image = viewport->grab().toImage();
    const QColor highlight = view.palette().color(QPalette::Highlight);
    int left = image.width();
    int right = -1;
    // Rows strictly inside the first line are scanned; left becomes the first highlight-coloured
    // column and right one past the last.
    for (int row = 1; row < 2 * y - 1; ++row) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, row) == highlight) {
                left = std::min(left, x);
                right = std::max(right, x + 1);
            }
        }
    }
    QVERIFY(right > left);

    // Where the copied text lies in the line as the font lays it out, independently of the view.
    QTextLayout reference(line.left(1000), view.textFont());
    reference.beginLayout();
    const QTextLine laidOut = reference.createLine();
    reference.endLayout();
    qsizetype best = -1;
    qreal bestDistance = 1e9;
    // The pattern repeats, so the copied text occurs many times; the occurrence whose laid-out x
    // is closest to left minus the 4-pixel margin is taken as the one selected.
    for (qsizetype at = line.indexOf(copied); at >= 0 && at < 900; at = line.indexOf(copied, at + 1)) {
        const qreal distance = std::abs(laidOut.cursorToX(int(at)) - (left - 4));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = at;
        }
    }
    QVERIFY(best >= 0);
    const qreal copiedWidth = laidOut.cursorToX(int(best + copied.size())) - laidOut.cursorToX(int(best));
    // The highlight's width and the copied text's laid-out width may differ by at most 2 pixels.
    QVERIFY2(std::abs(copiedWidth - (right - left)) <= 2.0,
        qPrintable(
            QStringLiteral("highlight %1 px, copied text %2 px: %3").arg(right - left).arg(copiedWidth).arg(copied)));
}

void TestAttributedTextView::lineStartingWithU_FEFFCopiesIt()
{
    // U+FEFF opens the second line: a character of the text there, not a byte-order mark.
    AttributedTextView view;
    view.resize(400, 200);
    AttributedText text;
    text.text = "first\n\xEF\xBB\xBFword tail\n";
    view.setAttributedText(text);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
    view.activateWindow();
    view.setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(view.hasFocus(), 30000);
    // lineText keeps U+FEFF as the line's first character.
    QCOMPARE(view.lineText(1), QStringLiteral(u"\uFEFFword tail"));
    const QFontMetrics metrics(view.textFont());
    // x is the 4-pixel margin plus the width of U+FEFF and "wo", which falls inside "word"; y is
    // one and a half line spacings, the middle of the second line.
    const QPoint inWord(4 + metrics.horizontalAdvance(QStringLiteral(u"\uFEFFwo")), metrics.lineSpacing() * 3 / 2);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, inWord);
    QApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    // A double-click selects the word alone, without the U+FEFF before it.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("word"));
}

void TestAttributedTextView::scrollRangeIsTheWidestLineAsDrawn_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("measurable"); // the widest line's width as one run of the font
    // The rows vary how UTF-8 byte counts relate to drawn width, so a range computed from bytes
    // would not match the widest line as drawn.
    const QString cyrillic = QString(3000, QChar(0x0416));
    QTest::newRow("two-byte characters") << cyrillic << true;
    QTest::newRow("three-byte characters") << QString(2000, QChar(0x6F22)) + QStringLiteral("end") << true;
    // The line of 4000 x's has fewer bytes than a Cyrillic line of 6000 bytes, but the row name
    // says it is wider as drawn.
    QTest::newRow("fewer bytes, wider as drawn")
        << cyrillic + QLatin1Char('\n') + QString(4000, QLatin1Char('x')) + QLatin1Char('\n') + cyrillic << true;
    // Tabs are not measured as one run of the font, so this row checks only the drag and the
    // painting.
    QTest::newRow("tabs") << QStringLiteral("short\n") + QStringLiteral("a\tb").repeated(400) << false;
}

void TestAttributedTextView::scrollRangeIsTheWidestLineAsDrawn()
{
    QFETCH(QString, text);
    QFETCH(bool, measurable);
    AttributedTextView view;
    view.resize(400, 200);
    AttributedText attributed;
    attributed.text = text.toUtf8();
    view.setAttributedText(attributed);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));

    QScrollBar *bar = view.horizontalScrollBar();
    QVERIFY(bar->isVisible());
    if (measurable) {
        qreal widest = 0;
        for (const QString &line : text.split(QLatin1Char('\n')))
            widest = std::max(widest, QFontMetricsF(view.textFont()).horizontalAdvance(line));
        // The whole line and the margins on both sides, not a pixel more.
        const int range = bar->maximum() + bar->pageStep();
        QVERIFY2(std::abs(range - (widest + 8)) <= 2,
            qPrintable(QStringLiteral("range %1, the widest line %2 px").arg(range).arg(widest)));
    }

    // The scroll bar's handle dragged with the mouse past the right end.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Horizontal;
    option.state |= QStyle::State_Horizontal;
    option.subControls = QStyle::SC_All;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    QVERIFY(!handle.isEmpty());
    QWindow *window = view.windowHandle();
    const QPoint from = bar->mapTo(&view, handle.center());
    // The drag ends at the bar's last pixel at the handle's height, which is past the right end of
    // the handle's travel.
    const QPoint to = bar->mapTo(&view, QPoint(bar->width() - 1, handle.center().y()));
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    QTest::mouseMove(window, (from + to) / 2);
    QTest::mouseMove(window, to);
    QTest::mouseRelease(window, Qt::LeftButton, {}, to);
    // Dragging past the end clamps the value at the maximum.
    QCOMPARE(bar->value(), bar->maximum());

    // The end of the widest line is on show, not an empty pane.
    const QImage image = view.viewport()->grab().toImage();
    const QColor base = view.viewport()->palette().color(QPalette::Base);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        // The right half of the viewport must hold more than 20 pixels that differ from the base
        // colour.
        for (int x = image.width() / 2; x < image.width(); ++x)
            inked += image.pixelColor(x, y) != base ? 1 : 0;
    }
    QVERIFY2(inked > 20, qPrintable(QStringLiteral("%1 pixels of text in the right half").arg(inked)));
}

TARVEX_TEST_MAIN(TestAttributedTextView)
#include "tst_attributedtextview.moc"
