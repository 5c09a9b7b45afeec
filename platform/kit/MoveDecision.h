#pragma once

#include <QString>

namespace tarvex {

// What the file system says about one candidate Applications folder.
struct MoveFolderState
{
    bool exists = false;
    bool holdsApp = false; // it holds an item whose extension is "app"
    bool writable = false; // it, or the nearest folder above that exists, can be written
    bool copyExists = false; // an item of the bundle's name is already there
    bool copyWritable = false;
};

// The inputs of the decision: paths and settings, gathered once by probe() or set by tests.
struct MoveContext
{
    QString bundlePath; // the running Tarvex.app folder; empty when not running from one
    QString homeDirectory;
    QString downloadsDirectory;
    QString systemApplications = QStringLiteral("/Applications");
    bool suppressed = false; // "moveToApplicationsFolderAlertSuppress"
    MoveFolderState home; // <home>/Applications
    MoveFolderState system; // /Applications

    static MoveContext probe(const QString &bundlePath, const QString &homeDirectory, const QString &downloadsDirectory,
        const QString &systemApplications, bool suppressed);
    static MoveFolderState probeFolder(const QString &folder, const QString &bundleName);

    // The bundle folder that holds an executable in this folder: the folder itself when its name ends in
    // ".app", else empty.
    static QString bundlePathForExecutableDirectory(const QString &executableDirectory);
};

struct MoveDecision
{
    enum class Verdict { Offer, Suppressed, NotInBundle, InsideApplications, SystemPrefix };

    Verdict verdict = Verdict::NotInBundle;
    QString destinationFolder;
    QString destinationPath; // destinationFolder/<bundle name>
    bool homeDestination = false;
    bool needsAuthorization = false;
    bool fromDownloads = false;

    bool shouldOffer() const { return verdict == Verdict::Offer; }

    static MoveDecision decide(const MoveContext &context);

    // The prompt's texts, through the translation context "MoveApplication".
    QString message() const;
    QString informativeText() const;
    static QString moveButtonText();
    static QString doNotMoveButtonText();
    static QString suppressionText();
    static QString failureText();

    static bool isInside(const QString &path, const QString &folder);
};

} // namespace tarvex
