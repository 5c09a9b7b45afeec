/*
 * Decides, from a gathered MoveContext, whether to offer moving the running application bundle
 * into an Applications folder, and supplies the prompt's translated texts. MoveContext::probe
 * reads the file system once into two MoveFolderState records, one for <home>/Applications and one
 * for the system folder. MoveDecision::decide then works on that context alone, so tests can build
 * a context by hand. decide rejects in a fixed order (suppressed, no bundle, already in an
 * Applications folder, under a system prefix) before it chooses a destination, and the text
 * methods read only the decision's flags.
 */
#include "platform/kit/MoveDecision.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tarvex {

namespace {

// A bundle under one of these folders is left in place; isInside matches whole path components
// only.
const QStringList SystemPrefixes = {QStringLiteral("/usr"), QStringLiteral("/usr/local"), QStringLiteral("/opt")};

// Walks up from the folder to the nearest part of the path that exists and asks whether that is a
// writable directory, so a missing "/Users/a/Applications" is judged by "/Users/a". Reaching the
// root without finding anything that exists gives false, since the root is its own parent.
bool writableOrCreatable(const QString &folder)
{
    QFileInfo info(folder);
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            return false;
        info = QFileInfo(parent);
    }
    return info.isDir() && info.isWritable();
}

} // namespace

bool MoveDecision::isInside(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QString p = QDir::cleanPath(path);
    const QString f = QDir::cleanPath(folder);
    // The added slash keeps sibling names out: "/Users/a/ApplicationsOld/X.app" is not inside
    // "/Users/a/Applications". A folder of "/" gets no extra slash, so every absolute path is
    // inside it.
    return p == f || p.startsWith(f == QLatin1String("/") ? f : f + QLatin1Char('/'));
}

MoveFolderState MoveContext::probeFolder(const QString &folder, const QString &bundleName)
{
    MoveFolderState state;
    const QFileInfo info(folder);
    state.exists = info.isDir();
    if (state.exists) {
        const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString &entry : entries) {
            // Only entry names are tested, so any item whose name ends in ".app" counts, whether
            // it is a folder or not.
            if (QFileInfo(entry).suffix() == QLatin1String("app")) {
                state.holdsApp = true;
                break;
            }
        }
    }
    state.writable = writableOrCreatable(folder);
    const QFileInfo copy(folder + QLatin1Char('/') + bundleName);
    // isSymLink also catches a dangling link, which exists() reports as missing because it follows
    // the link.
    state.copyExists = copy.exists() || copy.isSymLink();
    state.copyWritable = state.copyExists && copy.isWritable();
    return state;
}

MoveContext MoveContext::probe(const QString &bundlePath, const QString &homeDirectory,
    const QString &downloadsDirectory, const QString &systemApplications, bool suppressed)
{
    MoveContext context;
    context.bundlePath = bundlePath;
    context.homeDirectory = homeDirectory;
    context.downloadsDirectory = downloadsDirectory;
    context.systemApplications = systemApplications;
    context.suppressed = suppressed;
    const QString name = QFileInfo(bundlePath).fileName();
    if (!name.isEmpty()) {
        context.home = probeFolder(homeDirectory + QStringLiteral("/Applications"), name);
        context.system = probeFolder(systemApplications, name);
    }
    return context;
}

QString MoveContext::bundlePathForExecutableDirectory(const QString &executableDirectory)
{
    const QFileInfo info(QDir::cleanPath(executableDirectory));
    // The length check rejects a folder named just ".app". Example: "/x/Tarvex.app/" is cleaned to
    // "/x/Tarvex.app" and returned, while "/x/Tarvex.app/Contents/MacOS" gives an empty string.
    return info.fileName().endsWith(QLatin1String(".app")) && info.fileName().size() > 4
        ? QDir::cleanPath(info.absoluteFilePath())
        : QString();
}

MoveDecision MoveDecision::decide(const MoveContext &context)
{
    MoveDecision decision;
    if (context.suppressed) {
        decision.verdict = Verdict::Suppressed;
        return decision;
    }
    if (context.bundlePath.isEmpty()) {
        decision.verdict = Verdict::NotInBundle;
        return decision;
    }
    const QString bundle = QDir::cleanPath(context.bundlePath);
    const QString homeApplications = context.homeDirectory + QStringLiteral("/Applications");
    // Any path component named "Applications" counts, so "/Volumes/Disk/Applications/Tarvex.app"
    // gets no offer either.
    if (isInside(bundle, homeApplications) || isInside(bundle, context.systemApplications)
        || bundle.split(QLatin1Char('/')).contains(QStringLiteral("Applications"))) {
        decision.verdict = Verdict::InsideApplications;
        return decision;
    }
    for (const QString &prefix : SystemPrefixes) {
        if (isInside(bundle, prefix)) {
            decision.verdict = Verdict::SystemPrefix;
            return decision;
        }
    }

    decision.verdict = Verdict::Offer;
    // The home folder is the destination only when it exists and already holds an application;
    // otherwise the system folder is used.
    decision.homeDestination = context.home.exists && context.home.holdsApp;
    const MoveFolderState &target = decision.homeDestination ? context.home : context.system;
    decision.destinationFolder
        = QDir::cleanPath(decision.homeDestination ? homeApplications : context.systemApplications);
    decision.destinationPath = decision.destinationFolder + QLatin1Char('/') + QFileInfo(bundle).fileName();
    // Authorization is needed when the destination folder cannot be written, or when an item of
    // the same name is already there and cannot be replaced.
    decision.needsAuthorization = !target.writable || (target.copyExists && !target.copyWritable);
    // Without a Downloads folder of its own the user's download location is the home folder itself.
    const bool ownDownloads = QDir::cleanPath(context.downloadsDirectory) != QDir::cleanPath(context.homeDirectory);
    // A path component named "Downloads" counts even when the download location is set somewhere
    // else.
    decision.fromDownloads = (ownDownloads && isInside(bundle, context.downloadsDirectory))
        || bundle.split(QLatin1Char('/')).contains(QStringLiteral("Downloads"));
    return decision;
}

QString MoveDecision::message() const
{
    return homeDestination
        ? QCoreApplication::translate("MoveApplication", "Move to Applications folder in your Home folder?")
        : QCoreApplication::translate("MoveApplication", "Move to Applications folder?");
}

QString MoveDecision::informativeText() const
{
    const QString base
        = QCoreApplication::translate("MoveApplication", "I can move myself to the Applications folder if you'd like.");
    // Only one note is added, and the password note wins over the Downloads note when both apply.
    if (needsAuthorization)
        return base + QLatin1Char(' ')
            + QCoreApplication::translate("MoveApplication", "Note that this will require an administrator password.");
    if (fromDownloads)
        return base + QLatin1Char(' ')
            + QCoreApplication::translate("MoveApplication", "This will keep your Downloads folder uncluttered.");
    return base;
}

QString MoveDecision::moveButtonText()
{
    return QCoreApplication::translate("MoveApplication", "Move to Applications Folder");
}

QString MoveDecision::doNotMoveButtonText()
{
    return QCoreApplication::translate("MoveApplication", "Do Not Move");
}

QString MoveDecision::suppressionText()
{
    return QCoreApplication::translate("MoveApplication", "Do not show this message again");
}

QString MoveDecision::failureText()
{
    return QCoreApplication::translate("MoveApplication", "Could not move to Applications folder");
}

} // namespace tarvex
