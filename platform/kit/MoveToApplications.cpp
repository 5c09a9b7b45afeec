/*
 * Runs the launch-time offer to move the application bundle. offerIfNeeded gathers a MoveContext
 * and lets MoveDecision decide, and offer asks the user through the replaceable Hooks before it
 * hands the move to BundleMover. The two modal steps sit behind a single static Hooks object, so
 * tests can swap ask and showFailure and then call resetHooks. A declined prompt with the check
 * box ticked writes the suppression default, which the next launch reads before deciding.
 */
#include "platform/kit/MoveToApplications.h"

#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/kit/BundleMover.h"
#include "platform/kit/MoveDecision.h"
#include "platform/kit/VendorKit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

namespace tarvex {

namespace {

MoveToApplications::Hooks defaultHooks()
{
    MoveToApplications::Hooks hooks;
    hooks.ask = [](const MoveDecision &decision) {
        // Over the main window, so that the window manager keeps it above the window however their
        // showing is ordered.
        std::unique_ptr<QMessageBox> alert
            = MoveToApplications::makeAlert(decision, VendorKit::firstApplicationWindow());
        alert->show();
        alert->raise();
        alert->activateWindow();
        alert->exec();
        MoveToApplications::Reply reply;
        // Only the default button, the move button, counts as consent; any other way of closing
        // the alert gives move false.
        reply.move = alert->clickedButton() == alert->defaultButton();
        reply.suppress = alert->checkBox() && alert->checkBox()->isChecked();
        return reply;
    };
    hooks.showFailure = [](const QString &message, const QString &details) {
        QMessageBox alert(QMessageBox::Critical, QApplication::applicationDisplayName(), message, QMessageBox::Ok);
        alert.setInformativeText(details);
        alert.exec();
    };
    return hooks;
}

} // namespace

QString MoveToApplications::suppressKey()
{
    return QStringLiteral("moveToApplicationsFolderAlertSuppress");
}

MoveToApplications::Hooks &MoveToApplications::hooks()
{
    // Built on first use and kept for the life of the process; tests assign into the returned
    // reference.
    static Hooks hooks = defaultHooks();
    return hooks;
}

void MoveToApplications::resetHooks()
{
    hooks() = defaultHooks();
}

std::unique_ptr<QMessageBox> MoveToApplications::makeAlert(const MoveDecision &decision, QWidget *parent)
{
    auto alert = std::make_unique<QMessageBox>(parent);
    alert->setObjectName(QStringLiteral("MoveToApplicationsAlert"));
    alert->setIcon(QMessageBox::Question);
    alert->setText(decision.message());
    alert->setInformativeText(decision.informativeText());
    QPushButton *move = alert->addButton(MoveDecision::moveButtonText(), QMessageBox::AcceptRole);
    QPushButton *stay = alert->addButton(MoveDecision::doNotMoveButtonText(), QMessageBox::RejectRole);
    move->setObjectName(QStringLiteral("moveButton"));
    stay->setObjectName(QStringLiteral("doNotMoveButton"));
    alert->setDefaultButton(move);
    alert->setEscapeButton(stay);
    auto *suppress = new QCheckBox(MoveDecision::suppressionText(), alert.get());
    // The small control size: the alert's font at 11/13 of its size, never below the smallest readable.
    QFont small = alert->font();
    const qreal base = small.pointSizeF();
    const qreal smallest = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont).pointSizeF();
    // Example: a 13-point font gives 11 points, and with a 10-point font and a smallest readable
    // size of 9, the computed 8.46 is raised to 9. The outer min never lets the check box grow
    // larger than the alert's own font.
    small.setPointSizeF(std::min(base, std::max(smallest, base * 11.0 / 13.0)));
    suppress->setFont(small);
    alert->setCheckBox(suppress);
    return alert;
}

bool MoveToApplications::offer(const QString &bundlePath, const QString &executableName, const MoveDecision &decision)
{
    if (!decision.shouldOffer())
        return false;
    const Reply reply = hooks().ask(decision);
    if (!reply.move) {
        // The check box is honoured only when the user declines; choosing Move ignores it.
        if (reply.suppress) {
            UserDefaults::standard().setBool(suppressKey(), true);
            UserDefaults::standard().synchronize();
        }
        Log::system(QStringLiteral("INFO -- The user chose not to move the application"));
        return false;
    }
    QString error;
    switch (BundleMover::move(bundlePath, executableName, decision, &error)) {
    case BundleMover::Outcome::Moved:
    case BundleMover::Outcome::SwitchedToRunningCopy:
        return true;
    // A cancel returns false without the failure alert; only Failed reaches it, carrying
    // BundleMover's error text.
    case BundleMover::Outcome::Cancelled:
        return false;
    case BundleMover::Outcome::Failed:
        break;
    }
    hooks().showFailure(MoveDecision::failureText(), error);
    return false;
}

bool MoveToApplications::offerIfNeeded()
{
    const bool suppressed = UserDefaults::standard().boolForKey(suppressKey());
    // This is empty unless the executable's own folder name ends in ".app"; decide turns that into
    // NotInBundle, so offer returns without asking.
    const QString bundle = MoveContext::bundlePathForExecutableDirectory(QCoreApplication::applicationDirPath());
    const MoveContext context = MoveContext::probe(bundle, QDir::homePath(),
        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), QStringLiteral("/Applications"),
        suppressed);
    const MoveDecision decision = MoveDecision::decide(context);
    // The executable's file name is passed on for BundleMover; a true result here means the
    // process is ending.
    return offer(bundle, QFileInfo(QCoreApplication::applicationFilePath()).fileName(), decision);
}

} // namespace tarvex
