#pragma once

#include "onboarding/FrameworkViewDelegate.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QDrag;

namespace tarvex {

// The drag page's image of the framework. It keeps the framework archive extracted in the per-user
// temporary folder (again whenever the archive is newer than the last extraction), and a press on it
// starts a file drag of the extracted folder that other applications may copy and this one refuses.
class FrameworkView : public QWidget
{
    Q_OBJECT

public:
    static const QString kFrameworkExtractionDateKey; // "kFrameworkExtractionDateKey"

    enum class DraggingContext { OutsideApplication, WithinApplication };

    explicit FrameworkView(QWidget *parent = nullptr);

    // Not owned; a delegate that is a QObject is forgotten when it is destroyed.
    FrameworkViewDelegate *delegate() const;
    void setDelegate(FrameworkViewDelegate *delegate);

    // Returns at once; the extraction itself runs in the background.
    void extractFramework();

    static Qt::DropActions sourceOperationMask(DraggingContext context);
    // A click in an inactive window starts the drag at once.
    bool acceptsFirstMouse() const { return true; }

    // "Tarvex.framework.zip" among the shipped resources, unless set (tests set it; empty means none).
    QString archivePath() const;
    void setArchivePath(const QString &path);

    // "<temporary folder>/Tarvex.framework", or empty when there is no private temporary folder.
    static QString extractedFolderPath();
    // When the archive was made: its birth time, else (on file systems that keep none) its last
    // modification. Invalid when neither can be read.
    static QDateTime archiveCreationDate(const QString &archivePath);
    // The text form of a date in the log lines: "2026-12-15 13:02:47 +0000".
    static QString logText(const QDateTime &date);

    // Runs the drag in place of QDrag::exec; the tests use it, since a real drag waits for the pointer.
    using DragRunner = std::function<void(QDrag *)>;
    static void setDragRunner(DragRunner runner);

signals:
    // After "Done extracting framework!" was logged.
    void extractionFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    FrameworkViewDelegate *m_delegate = nullptr;
    QPointer<QObject> m_delegateObject;
    bool m_delegateIsObject = false;
    std::optional<QString> m_archivePath;
};

} // namespace tarvex
