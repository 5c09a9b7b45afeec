/*
 * Checks restoring and saving splitter divider positions through the user defaults, under a key
 * built from the splitter's autosave name. The stored value is a list of comma-separated frame
 * texts (x, y, width, height), read along the splitter's orientation. The first divider comes from
 * the first frame's size, and later dividers from origin plus size. Entries that are missing, of
 * the wrong type, too short or holding a single frame leave the splitter untouched. Values the
 * splitter can't take leave only their own divider, whether restoring before or after the first
 * show. Dragging a divider writes the list back, and leadingFloatValue reads the number a text
 * starts with.
 */
#include "platform/UserDefaults.h"
#include "platform/ui/SplitViewAutosave.h"
#include "tests/support/TestMain.h"

#include <QLabel>
#include <QSplitter>

#include <limits>

using namespace tarvex;

namespace {

// Builds a splitter of numbered labels with zero minimum sizes, so no pane's minimum blocks a
// restored size. Its 1-point handles let two panes in 800 points share 799. An empty name gives a
// splitter with no autosave name.
std::unique_ptr<QSplitter> makeSplitter(Qt::Orientation orientation, int panes, const QString &name, QSize size)
{
    auto splitter = std::make_unique<QSplitter>(orientation);
    for (int i = 0; i < panes; ++i) {
        auto *pane = new QLabel(QString::number(i));
        pane->setMinimumSize(0, 0);
        splitter->addWidget(pane);
    }
    splitter->setHandleWidth(1);
    splitter->resize(size);
    SplitViewAutosave::setAutosaveName(splitter.get(), name);
    return splitter;
}

} // namespace

class TestSplitViewAutosave : public QObject
{
    Q_OBJECT

private slots:
    // Clears the Probe entry before every test so frames saved by one test never reach the next;
    // each test writes the entry it needs.
    void init() { UserDefaults::standard().remove(SplitViewAutosave::keyForAutosaveName(QStringLiteral("Probe"))); }

    void restoresDividers_data();
    void restoresDividers();
    void leavesDividersWithoutUsableEntry_data();
    void leavesDividersWithoutUsableEntry();
    void restoresBeforeFirstShow();
    void unusableValuesLeaveTheirDivider_data();
    void unusableValuesLeaveTheirDivider();
    void movingDividerSavesFrames();
    void leadingFloat_data();
    void leadingFloat();
};

void TestSplitViewAutosave::restoresDividers_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QList<int>>("expectedSizes");

    // Side by side: widths; dividers after the first land at the saved origin plus width.
    QTest::newRow("vertical divider 0 from width")
        << int(Qt::Horizontal) << QStringList {QStringLiteral("0, 0, 250, 549"), QStringLiteral("251, 0, 549, 549")}
        << QList<int> {250, 549};
    // Stacked: heights, not widths.
    QTest::newRow("horizontal split uses heights")
        << int(Qt::Vertical) << QStringList {QStringLiteral("0, 0, 800, 120"), QStringLiteral("0, 121, 800, 479")}
        << QList<int> {120, 479};
    // Second divider: origin 31 plus height 300 is 331, leaving 600 - 331 - 1 handle = 268 for the
    // last pane.
    QTest::newRow("three panes, second divider from origin plus size")
        << int(Qt::Vertical)
        << QStringList {QStringLiteral("0, 0, 800, 30"), QStringLiteral("0, 31, 800, 300"),
               QStringLiteral("0, 332, 800, 268")}
        << QList<int> {30, 300, 268};
    // The text wide reads as 0, so the first pane collapses and the second takes 800 - 1 = 799.
    QTest::newRow("component that is no number sets 0")
        << int(Qt::Horizontal) << QStringList {QStringLiteral("0, 0, wide, 549"), QStringLiteral("1, 0, 799, 549")}
        << QList<int> {0, 799};
}

void TestSplitViewAutosave::restoresDividers()
{
    QFETCH(int, orientation);
    QFETCH(QStringList, frames);
    QFETCH(QList<int>, expectedSizes);

    // The pane count comes from the expected sizes, so each row's frame list has one frame per
    // pane.
    auto splitter = makeSplitter(
        Qt::Orientation(orientation), int(expectedSizes.size()), QStringLiteral("Probe"), QSize(800, 600));
    splitter->show();
    QVERIFY(QTest::qWaitForWindowExposed(splitter.get()));
    UserDefaults::standard().setStringList(SplitViewAutosave::keyForAutosaveName(QStringLiteral("Probe")), frames);

    SplitViewAutosave::restoreAutosavedPositions(splitter.get());
    QCOMPARE(splitter->sizes(), expectedSizes);
}

void TestSplitViewAutosave::leavesDividersWithoutUsableEntry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("saved");

    QTest::newRow("never saved") << QStringLiteral("Probe") << QVariant();
    QTest::newRow("empty list") << QStringLiteral("Probe") << QVariant(QStringList {});
    // A single frame counts as unusable, so the test expects the sizes set earlier to stay.
    QTest::newRow("one frame") << QStringLiteral("Probe") << QVariant(QStringList {QStringLiteral("0, 0, 100, 100")});
    QTest::newRow("not a list of texts") << QStringLiteral("Probe") << QVariant(42);
    // Frames holding one number each have no size component to read, so no divider moves.
    QTest::newRow("frames too short") << QStringLiteral("Probe")
                                      << QVariant(QStringList {QStringLiteral("100"), QStringLiteral("200")});
    // With no autosave name the splitter ignores the Probe entry, even though it holds usable
    // frames.
    QTest::newRow("no autosave name") << QString()
                                      << QVariant(QStringList {
                                             QStringLiteral("0, 0, 100, 600"), QStringLiteral("101, 0, 699, 600")});
}

void TestSplitViewAutosave::leavesDividersWithoutUsableEntry()
{
    QFETCH(QString, name);
    QFETCH(QVariant, saved);

    auto splitter = makeSplitter(Qt::Horizontal, 2, name, QSize(800, 600));
    splitter->show();
    QVERIFY(QTest::qWaitForWindowExposed(splitter.get()));
    // Known sizes first, so any change made by the restore shows up in the comparison.
    splitter->setSizes({300, 499});
    const QList<int> before = splitter->sizes();
    // An invalid QVariant marks the never-saved row; nothing is written, and the entry cleared in
    // init stays absent.
    if (saved.isValid())
        UserDefaults::standard().setValue(SplitViewAutosave::keyForAutosaveName(QStringLiteral("Probe")), saved);

    SplitViewAutosave::restoreAutosavedPositions(splitter.get());
    QCOMPARE(splitter->sizes(), before);
}

void TestSplitViewAutosave::restoresBeforeFirstShow()
{
    // Frames are stored before the splitter exists; restoring on the hidden splitter must still
    // give 250 and 549 once it is shown 800 wide.
    UserDefaults::standard().setStringList(SplitViewAutosave::keyForAutosaveName(QStringLiteral("Probe")),
        {QStringLiteral("0, 0, 250, 600"), QStringLiteral("251, 0, 549, 600")});
    auto splitter = makeSplitter(Qt::Horizontal, 2, QStringLiteral("Probe"), QSize(800, 600));
    SplitViewAutosave::restoreAutosavedPositions(splitter.get());
    splitter->show();
    QVERIFY(QTest::qWaitForWindowExposed(splitter.get()));
    QCOMPARE(splitter->sizes(), (QList<int> {250, 549}));
}

void TestSplitViewAutosave::unusableValuesLeaveTheirDivider_data()
{
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QList<int>>("expectedSizes");

    // Two panes start at 300 and 499, three at 200, 300 and 298, in 800 points with 1-point handles.
    const QList<int> two {300, 499};
    // Both layouts fill 800 points: 300 + 1 + 499 and 200 + 1 + 300 + 1 + 298.
    const QList<int> three {200, 300, 298};
    // A usable second frame, so in the two-pane rows only the first frame's width decides whether
    // the divider moves.
    const QString second = QStringLiteral("1, 0, 799, 400");
    // Each case holds its frame texts and the sizes expected after restore; two sizes mean two
    // panes, three mean three. For example, in origin plus width past int the second divider keeps
    // its place at 501. Moving the first divider to 100 then gives 100, 501 - 100 - 1 = 400, and
    // 298.
    const struct
    {
        const char *name;
        QStringList frames;
        QList<int> sizes;
    } cases[] = {
        {"width of 2^31", {QStringLiteral("0, 0, 2147483648, 400"), QStringLiteral("0, 0, 10, 10")}, two},
        {"width of -2^31", {QStringLiteral("0, 0, -2147483648, 400"), second}, two},
        {"width of 1e30", {QStringLiteral("0, 0, 1e30, 400"), second}, two},
        {"width past the float range", {QStringLiteral("0, 0, 1e39, 400"), second}, two},
        {"negative width", {QStringLiteral("0, 0, -20, 400"), second}, two},
        {"wider than any widget", {QStringLiteral("0, 0, 16777216, 400"), second}, two},
        // Texts that are no number read as 0, as any text that does not begin with one.
        {"NaN text", {QStringLiteral("0, 0, NaN, 400"), second}, {0, 799}},
        {"inf text", {QStringLiteral("0, 0, inf, 400"), second}, {0, 799}},
        {"garbage", {QString::fromUtf8("0, 0, \x01\xc3\xa9%zz, 400"), second}, {0, 799}},
        // A later divider at origin plus size: each fits, their sum does not.
        {"origin plus width past int",
            {QStringLiteral("0, 0, 100, 600"), QStringLiteral("2147483000, 0, 2147483000, 600"),
                QStringLiteral("0, 0, 10, 600")},
            {100, 400, 298}},
        {"origin plus width past the float range",
            {QStringLiteral("0, 0, 100, 600"), QStringLiteral("3e38, 0, 3e38, 600"), QStringLiteral("0, 0, 10, 600")},
            {100, 400, 298}},
        {"infinite origin",
            {QStringLiteral("0, 0, 100, 600"), QStringLiteral("-1e39, 0, 1e39, 600"), QStringLiteral("0, 0, 10, 600")},
            {100, 400, 298}},
        {"every value beyond reach",
            {QStringLiteral("0, 0, 4294967296, 600"), QStringLiteral("9e9, 0, 9e9, 600"), QStringLiteral("0, 0, 1, 1")},
            three},
    };
    // Every case runs twice, restoring on a shown splitter and on one not yet shown, and both must
    // end with the same sizes.
    for (const auto &row : cases) {
        for (bool shown : {true, false})
            QTest::addRow("%s, %s", row.name, shown ? "shown" : "before the first show")
                << shown << row.frames << row.sizes;
    }
}

// Whatever the saved texts hold, reading them overflows nothing (the sanitizer build checks), and a
// position the splitter cannot take leaves that divider alone.
void TestSplitViewAutosave::unusableValuesLeaveTheirDivider()
{
    QFETCH(bool, shown);
    QFETCH(QStringList, frames);
    QFETCH(QList<int>, expectedSizes);

    const int panes = int(expectedSizes.size());
    auto splitter = makeSplitter(Qt::Horizontal, panes, QStringLiteral("Probe"), QSize(800, 600));
    // The starting layout that matches the pane count, the same one the data rows assume.
    const QList<int> before = panes == 2 ? QList<int> {300, 499} : QList<int> {200, 300, 298};
    if (shown) {
        splitter->show();
        QVERIFY(QTest::qWaitForWindowExposed(splitter.get()));
    }
    // Sizes are set after the optional show so both branches start the restore from the same
    // layout.
    splitter->setSizes(before);
    UserDefaults::standard().setStringList(SplitViewAutosave::keyForAutosaveName(QStringLiteral("Probe")), frames);

    SplitViewAutosave::restoreAutosavedPositions(splitter.get());
    // In the unshown branch, showing after the restore checks that the restored positions survive
    // the first layout.
    if (!shown) {
        splitter->show();
        QVERIFY(QTest::qWaitForWindowExposed(splitter.get()));
    }
    QCOMPARE(splitter->sizes(), expectedSizes);
}

void TestSplitViewAutosave::movingDividerSavesFrames()
{
    auto splitter = makeSplitter(Qt::Horizontal, 2, QStringLiteral("Probe"), QSize(800, 600));
    splitter->show();
    QVERIFY(QTest::qWaitForWindowExposed(splitter.get()));
    // Start at 400 and 399, then drag the handle 150 points left with a press, a move with the
    // left button held, and a release.
    splitter->setSizes({400, 399});
    QSplitterHandle *handle = splitter->handle(1);
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // The move event is built by hand so that its buttons state carries the held left button
    // during the drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(grip.x() - 150, grip.y()),
        handle->mapToGlobal(QPointF(grip.x() - 150, grip.y())), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(grip.x() - 150, grip.y()));

    const QStringList saved
        = UserDefaults::standard().stringListForKey(SplitViewAutosave::keyForAutosaveName(QStringLiteral("Probe")));
    const QList<int> dragged = splitter->sizes();
    // Less than 300 shows the drag moved the divider well left of 400, not just by a point.
    QVERIFY(dragged.at(0) < 300);
    // Each saved frame spans the full 600 height, and the second starts one handle point after the
    // first pane's width.
    QCOMPARE(saved,
        (QStringList {QStringLiteral("0, 0, %1, 600").arg(dragged.at(0)),
            QStringLiteral("%1, 0, %2, 600").arg(dragged.at(0) + 1).arg(dragged.at(1))}));

    // What was saved comes back.
    splitter->setSizes({600, 199});
    // setSizes alone must not overwrite the saved list, since the restore still returns the
    // dragged sizes rather than 600 and 199.
    SplitViewAutosave::restoreAutosavedPositions(splitter.get());
    QCOMPARE(splitter->sizes(), dragged);
}

// Rows for reading a float from the start of a text, after leading spaces and ignoring what
// follows. No number, NaN and an empty text give 0, and out-of-range values give a signed
// infinity.
void TestSplitViewAutosave::leadingFloat_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<float>("value");
    QTest::newRow("integer") << QStringLiteral("250") << 250.0f;
    QTest::newRow("fraction") << QStringLiteral("249.5") << 249.5f;
    QTest::newRow("trailing text") << QStringLiteral("12px") << 12.0f;
    QTest::newRow("leading space") << QStringLiteral("  7") << 7.0f;
    QTest::newRow("no number") << QStringLiteral("NO") << 0.0f;
    QTest::newRow("NaN") << QStringLiteral("NaN") << 0.0f;
    QTest::newRow("past the float range") << QStringLiteral("1e39") << std::numeric_limits<float>::infinity();
    QTest::newRow("negative past the float range")
        << QStringLiteral("-1e39") << -std::numeric_limits<float>::infinity();
    QTest::newRow("empty") << QString() << 0.0f;
}

void TestSplitViewAutosave::leadingFloat()
{
    QFETCH(QString, text);
    QFETCH(float, value);
    QCOMPARE(SplitViewAutosave::leadingFloatValue(text), value);
}

TARVEX_TEST_MAIN(TestSplitViewAutosave)
#include "tst_splitviewautosave.moc"
