/*
 * Keeps the framework archive unpacked in the per-user temporary folder and lets the user drag the
 * unpacked folder out to other applications. extractFramework compares the archive's creation date
 * with the date stored in user defaults at the last extraction and records a new date. It then
 * removes the old folder and unzips in the background under a process-wide mutex, signalling when
 * done if the view still exists. A press starts a file drag of the folder; while it runs, an
 * application-wide event filter refuses in-app drops of that drag, and the delegate is told once
 * the drag returns.
 */
#include "onboarding/FrameworkView.h"

#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/Resources.h"
#include "platform/TemporaryDirectory.h"
#include "platform/UserDefaults.h"
#include "platform/ZipArchive.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QUrl>

#include <mutex>

namespace tarvex {

namespace {

constexpr int kDragImageSize = 50;

FrameworkView::DragRunner &dragRunner()
{
    // Empty unless a runner is set, in which case mousePressEvent calls it in place of
    // QDrag::exec.
    static FrameworkView::DragRunner runner;
    return runner;
}

// One extraction at a time, so that a page opened twice in quick succession never has two runs writing
// or removing the same folder.
std::mutex &extractionMutex()
{
    static std::mutex mutex;
    return mutex;
}

// While the framework is dragged, no widget of this application is offered the drop.
class InAppDropRefusal : public QObject
{
public:
    explicit InAppDropRefusal(const QMimeData *mimeData)
        : m_mimeData(mimeData)
    {
        qApp->installEventFilter(this);
    }
    ~InAppDropRefusal() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            // Only events carrying this drag's own mime data are touched; other drags pass
            // through.
            if (drop->mimeData() != m_mimeData)
                return false;
            drop->setDropAction(Qt::IgnoreAction);
            // The mask for WithinApplication is IgnoreAction, so the event is ignored and
            // consumed, and the target widget never sees it.
            if (FrameworkView::sourceOperationMask(FrameworkView::DraggingContext::WithinApplication)
                == Qt::IgnoreAction) {
                drop->ignore();
                return true;
            }
            return false;
        }
        default:
            return false;
        }
    }

private:
    const QMimeData *m_mimeData;
};

} // namespace

const QString FrameworkView::kFrameworkExtractionDateKey = QStringLiteral("kFrameworkExtractionDateKey");

FrameworkView::FrameworkView(QWidget *parent)
    : QWidget(parent)
{
    setCursor(Qt::OpenHandCursor);
}

FrameworkViewDelegate *FrameworkView::delegate() const
{
    // A QObject delegate that has been destroyed reads as null, while a delegate that is not a
    // QObject is returned as set.
    if (m_delegateIsObject && m_delegateObject.isNull())
        return nullptr;
    return m_delegate;
}

void FrameworkView::setDelegate(FrameworkViewDelegate *delegate)
{
    m_delegate = delegate;
    // The QPointer only works for QObject delegates; the flag tells a destroyed one apart from one
    // that never was a QObject.
    m_delegateObject = dynamic_cast<QObject *>(delegate);
    m_delegateIsObject = m_delegateObject != nullptr;
}

QString FrameworkView::archivePath() const
{
    // The optional separates unset, which falls back to the resource, from set to empty, which
    // makes extractFramework do nothing.
    return m_archivePath ? *m_archivePath : Resources::path(QStringLiteral("Tarvex.framework.zip"));
}

void FrameworkView::setArchivePath(const QString &path)
{
    m_archivePath = path;
}

QString FrameworkView::extractedFolderPath()
{
    const QString temporary = TemporaryDirectory::path();
    return temporary.isEmpty() ? QString() : temporary + QStringLiteral("/Tarvex.framework");
}

QDateTime FrameworkView::archiveCreationDate(const QString &archivePath)
{
    const QFileInfo info(archivePath);
    if (!info.exists())
        return {};
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
}

QString FrameworkView::logText(const QDateTime &date)
{
    // Converted to UTC first, so the fixed " +0000" suffix matches the time shown.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

void FrameworkView::setDragRunner(DragRunner runner)
{
    dragRunner() = std::move(runner);
}

Qt::DropActions FrameworkView::sourceOperationMask(DraggingContext context)
{
    return context == DraggingContext::OutsideApplication ? Qt::CopyAction : Qt::IgnoreAction;
}

void FrameworkView::extractFramework()
{
    const QString archive = archivePath();
    if (archive.isEmpty() || !QFileInfo(archive).isFile())
        return;
    const QString folder = extractedFolderPath();
    if (folder.isEmpty())
        return;
    UserDefaults &defaults = UserDefaults::standard();

    // QFileInfo::exists follows links, so isSymLink also catches a link whose target is gone.
    const bool exists = QFileInfo::exists(folder) || QFileInfo(folder).isSymLink();
    if (exists) {
        Log::standardOutput(QStringLiteral("Framework path ") + archive);
        const QDateTime created = archiveCreationDate(archive);
        const QDateTime extracted = defaults.dateForKey(kFrameworkExtractionDateKey);
        if (created.isValid() && extracted.isValid()) {
            Log::standardOutput(
                QStringLiteral("Extracted ") + logText(extracted) + QStringLiteral(" Framework ") + logText(created));
            // Equal dates do not count as recent, so an archive and an extraction stamped at the
            // same moment extract again.
            if (extracted > created) {
                Log::standardOutput(QStringLiteral("Framework is recent enough"));
                return;
            }
        }
    }

    Log::standardOutput(QStringLiteral("Extracting framework!"));
    defaults.setDate(kFrameworkExtractionDateKey, Clock::now());

    // The archive unpacks into the parent of the target folder, so the folder is refilled only if
    // the archive's top level holds Tarvex.framework.
    const QString destination = QFileInfo(folder).absolutePath();
    QPointer<FrameworkView> self(this);
    Dispatch::background(
        [archive, folder, destination] {
            std::lock_guard lock(extractionMutex());
            const QFileInfo old(folder);
            // A link or a file is removed as a single entry; only a real folder is removed with
            // its contents.
            if (old.isSymLink() || old.isFile())
                QFile::remove(folder);
            else if (old.exists())
                QDir(folder).removeRecursively();
            ZipArchive::extract(archive, destination);
        },
        [self] {
            Log::standardOutput(QStringLiteral("Done extracting framework!"));
            // The view may be gone by the time the work completes; the QPointer captured above
            // then reads null, and no signal is sent.
            if (self)
                emit self->extractionFinished();
        });
}

void FrameworkView::paintEvent(QPaintEvent *)
{
    static QSvgRenderer renderer(QStringLiteral(":/images/framework"));
    if (!renderer.isValid())
        return;
    QPainter painter(this);
    // E.g. an image with a default size of 100 by 80 in a 200 by 200 view scales to 200 by 160 and
    // is drawn 20 pixels down.
    QSizeF size = renderer.defaultSize();
    size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    renderer.render(&painter, target);
}

void FrameworkView::mousePressEvent(QMouseEvent *event)
{
    // Accepted even when there is no folder to drag, so the press does not reach the parent.
    event->accept();
    const QString folder = extractedFolderPath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;

    auto *mimeData = new QMimeData;
    mimeData->setUrls({QUrl::fromLocalFile(folder)});
    auto *drag = new QDrag(this);
    drag->setMimeData(mimeData);
    const QPixmap icon = QFileIconProvider().icon(QFileInfo(folder)).pixmap(kDragImageSize, kDragImageSize);
    if (!icon.isNull()) {
        drag->setPixmap(icon);
        drag->setHotSpot(QPoint(0, 0));
    }
    {
        // Scoped so that the filter is removed as soon as the drag returns, before the delegate is
        // told.
        InAppDropRefusal refusal(mimeData);
        if (dragRunner())
            dragRunner()(drag);
        else
            drag->exec(sourceOperationMask(DraggingContext::OutsideApplication), Qt::CopyAction);
    }
    drag->deleteLater();

    // Called once the runner or exec has returned, whatever the drop's outcome.
    if (FrameworkViewDelegate *target = delegate())
        target->frameworkViewWithFrameworkViewDidStartDragging(this);
}

} // namespace tarvex
