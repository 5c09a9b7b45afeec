/*
 * Connects the vendor services to the application: a per-user data directory named after the
 * bundle identifier, the usage log, the crash reporter, the feedback dialog, the update check and
 * the move-to-Applications offer. Each entry point builds its helper and starts it. Where the user
 * must see a result, it opens a non-modal message box that deletes itself on close. Every report
 * carries the version string from the TARVEX_VERSION build macro.
 */
#include "platform/kit/VendorKit.h"

#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Resources.h"
#include "platform/kit/FeedbackDialog.h"
#include "platform/kit/IssueReporter.h"
#include "platform/kit/MoveToApplications.h"
#include "platform/kit/UpdateChecker.h"
#include "platform/kit/UsageReport.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QWindow>

namespace tarvex {

namespace {

QString applicationVersion()
{
    return QStringLiteral(TARVEX_VERSION);
}

QMessageBox *nonModalBox(
    QMessageBox::Icon icon, const QString &objectName, const QString &text, const QString &details, QWidget *parent)
{
    auto *box = new QMessageBox(icon, QStringLiteral("Tarvex"), text, QMessageBox::Ok, parent);
    box->setObjectName(objectName);
    box->setInformativeText(details);
    // The box deletes itself when closed, so callers must not keep the returned pointer past that
    // point.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return box;
}

} // namespace

QString VendorKit::dataDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/')
        + Resources::bundleIdentifier();
}

void VendorKit::sendUsageReport(std::function<void(bool)> completion)
{
    const QString path = UsageReport::logPath(dataDirectory());
    const QByteArray line = UsageReport::line(applicationVersion(), Clock::now());
    // The flag is shared between the two tasks: the first stores append's result, and the second
    // passes it to the completion when one was given.
    auto sent = std::make_shared<bool>(false);
    Dispatch::background([path, line, sent] { *sent = UsageReport::append(path, line); },
        [sent, completion = std::move(completion)] {
            if (completion)
                completion(*sent);
        });
}

QMessageBox *VendorKit::setUpIssueReporter()
{
    const QString directory = IssueReporter::reportDirectory(dataDirectory());
    IssueReporter::install(directory, applicationVersion());
    const QStringList reports = IssueReporter::unannouncedReports(directory);
    if (reports.isEmpty())
        return nullptr;
    // Reports are marked as told before the notice is shown, so each crash is announced only once
    // even if the notice is ignored.
    IssueReporter::markAnnounced(reports);
    const QString text = reports.size() == 1
        ? QApplication::translate("VendorKit", "Tarvex quit unexpectedly the last time it ran.")
        : QApplication::translate(
            "VendorKit", "Tarvex quit unexpectedly %n times since you were last told.", nullptr, int(reports.size()));
    const QString details = QApplication::translate("VendorKit", "A report of what happened was written to %1")
                                .arg(QDir::toNativeSeparators(reports.size() == 1 ? reports.first() : directory));
    QMessageBox *notice = nonModalBox(
        QMessageBox::Information, QStringLiteral("IssueReportNotice"), text, details, firstApplicationWindow());
    notice->show();
    return notice;
}

QWidget *VendorKit::firstApplicationWindow()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    const QWindowList windows = QGuiApplication::topLevelWindows();
    // Windows are tried in the order Qt lists them, and only a visible ordinary window or dialog
    // that is really shown on screen qualifies; with none the result is null.
    for (QWindow *window : windows) {
        for (QWidget *widget : widgets) {
            const Qt::WindowType type = widget->windowType();
            if (widget->windowHandle() == window && (type == Qt::Window || type == Qt::Dialog) && widget->isVisible()
                && !widget->testAttribute(Qt::WA_DontShowOnScreen))
                return widget;
        }
    }
    return nullptr;
}

QWidget *VendorKit::showFeedbackDialog(QWidget *parentOrNull)
{
    auto *dialog = new FeedbackDialog(dataDirectory() + QStringLiteral("/Feedback"), parentOrNull);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is window-modal only when it has a parent; without one it stands alone.
    if (parentOrNull)
        dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    return dialog;
}

void VendorKit::checkForUpdates(QWidget *parent)
{
    auto *checker = new UpdateChecker(parent ? static_cast<QObject *>(parent) : qApp);
    // The QPointer turns null if the parent widget is destroyed before the result arrives, and the
    // box is then shown without a parent.
    QPointer<QWidget> guard(parent);
    QObject::connect(
        checker, &UpdateChecker::finished, checker, [checker, guard, parent](const UpdateCheckResult &result) {
            // deleteLater waits for control to return to the event loop, so the checker outlives
            // this handler.
            checker->deleteLater();
            const QMessageBox::Icon icon
                = result.kind == UpdateCheckResult::Kind::Failed ? QMessageBox::Warning : QMessageBox::Information;
            QMessageBox *box = nonModalBox(icon, QStringLiteral("UpdateCheckDialog"), result.message(),
                result.details(), parent && guard ? parent : nullptr);
            // The button is added only when the release page passed the HTTPS check during feed
            // parsing.
            if (result.kind == UpdateCheckResult::Kind::NewerAvailable && !result.releasePage.isEmpty()) {
                QPushButton *open = box->addButton(
                    QApplication::translate("VendorKit", "Open Release Page"), QMessageBox::ActionRole);
                open->setObjectName(QStringLiteral("openReleasePage"));
                const QUrl page = result.releasePage;
                QObject::connect(open, &QPushButton::clicked, box, [page] { QDesktopServices::openUrl(page); });
            }
            box->show();
        });
    checker->check(UpdateChecker::configuredFeed(), applicationVersion());
}

void VendorKit::offerMoveToApplicationsIfNeeded()
{
    // True means the application was moved or a running copy took over, so this process ends.
    if (MoveToApplications::offerIfNeeded())
        QCoreApplication::quit();
}

} // namespace tarvex
