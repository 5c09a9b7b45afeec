/*
 * Tests the logic that offers to move an app bundle into an Applications folder. It covers the
 * pure decision made from a MoveContext, folder probing, finding the bundle from the executable's
 * folder, building the alert, and the offer flow, which moves the bundle, replaces an old copy,
 * switches to a running copy or asks for privileges. init swaps every mover and offer hook for a
 * recorder and clears the stored suppress setting, so no test relaunches, ends the process or
 * shows a dialog. cleanup restores the hooks and checks that each system-log line carried a level
 * prefix. relaunchChild runs only as the child process started by relaunchWaitsForTheEnd.
 */
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/kit/BundleMover.h"
#include "platform/kit/MoveDecision.h"
#include "platform/kit/MoveToApplications.h"
#include "tests/support/TestMain.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>

#include <csignal>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvex;
using Verdict = MoveDecision::Verdict;

namespace {

// Used only in hand-built contexts for the pure decision tests; nothing is read from or written to
// this path.
const QString Home = QStringLiteral("/home/ada");

// Creates the parent folders first. Returns false if the file cannot be opened or the write is
// short. An empty permission set leaves the file's default permissions; any other set is applied
// after closing.
bool writeFile(const QString &path, const QByteArray &content, QFileDevice::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return permissions ? file.setPermissions(permissions) : true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The descriptors of the pipes this process holds.
QSet<int> pipeDescriptors()
{
    QSet<int> pipes;
    // Lists this process's open descriptors by name. Names that are not numbers fail the isNumber
    // check, and only descriptors that fstat reports as FIFOs are kept.
    const QStringList names = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System);
    for (const QString &name : names) {
        bool isNumber = false;
        const int fd = name.toInt(&isNumber);
        struct stat status;
        if (isNumber && ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode))
            pipes.insert(fd);
    }
    return pipes;
}

int bytesInPipe(int fd)
{
    int count = 0;
    // FIONREAD gives the count of bytes not yet read. -1 marks a failed ioctl, so it is never
    // confused with an empty pipe.
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

} // namespace

class TestMoveToApplications : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void decision_data();
    void decision();
    void downloadsFolder_data();
    void downloadsFolder();
    void probeReadsTheFolders();
    void bundleOfTheExecutable_data();
    void bundleOfTheExecutable();
    void theBuildMakesABundle();
    void alertTextsAndButtons();
    void declining_data();
    void declining();
    void movesIntoTheHomeApplicationsFolder();
    void replacesACopyThatIsThere();
    void switchesToARunningCopy();
    void asksForAuthorizationWithArgumentLists_data();
    void asksForAuthorizationWithArgumentLists();
    void aFailedMoveSaysSo();
    void relaunchWaitsForTheEnd();

    // Runs only inside the child process that relaunchWaitsForTheEnd starts.
    void relaunchChild();

private:
    // Each Scene is a throwaway folder tree, deleted with the Scene. Its bundle sits in the home
    // Downloads folder, so probing sees a download.
    struct Scene
    {
        QTemporaryDir root;
        QString home() const { return root.filePath(QStringLiteral("home")); }
        QString bundle() const { return root.filePath(QStringLiteral("home/Downloads/Tarvex.app")); }
    };
    static bool makeBundle(const QString &path, const QByteArray &version);
    MoveDecision decideFor(const Scene &scene) const;

    // m_log and the four members after it are filled by the hooks installed in init and cleared at
    // the start of each test.
    QStringList m_log;
    QStringList m_relaunched;
    int m_terminations = 0;
    QList<QStringList> m_privileged;
    QStringList m_failures;
};

void TestMoveToApplications::init()
{
    m_log.clear();
    m_relaunched.clear();
    m_terminations = 0;
    m_privileged.clear();
    m_failures.clear();
    // Only system-log lines are kept; cleanup checks that each one starts with a level.
    Log::setObserver([this](LogChannel channel, const QString &line) {
        if (channel == LogChannel::SystemLog)
            m_log << line;
    });
    BundleMover::hooks().relaunch = [this](const QString &executable) { m_relaunched << executable; };
    BundleMover::hooks().terminate = [this] { ++m_terminations; };
    // By default no copy counts as running, so an offer goes ahead and moves the bundle.
    BundleMover::hooks().isRunning = [](const QString &) { return false; };
    BundleMover::hooks().runPrivileged = [this](const QString &program, const QStringList &arguments) {
        m_privileged << (QStringList {program} + arguments);
        // The default privileged runner reports status 0, the status the authorization test table
        // labels "authorized".
        return 0;
    };
    // The default reply accepts the move and leaves the check box off; declining shows the second
    // field being stored as the suppress setting.
    MoveToApplications::hooks().ask = [](const MoveDecision &) { return MoveToApplications::Reply {true, false}; };
    MoveToApplications::hooks().showFailure
        = [this](const QString &message, const QString &) { m_failures << message; };
    // Clears any suppress setting stored by an earlier test, such as declining with the check box
    // on, so it cannot change later decisions.
    UserDefaults::standard().remove(MoveToApplications::suppressKey());
}

void TestMoveToApplications::cleanup()
{
    // The hooks are restored before the log check, because a failing QVERIFY returns from cleanup
    // early and would otherwise leave them installed.
    Log::setObserver({});
    BundleMover::resetHooks();
    MoveToApplications::resetHooks();
    for (const QString &line : std::as_const(m_log)) {
        QVERIFY2(line.startsWith(QLatin1String("INFO -- ")) || line.startsWith(QLatin1String("WARNING -- "))
                || line.startsWith(QLatin1String("ERROR -- ")),
            qPrintable(line));
    }
}

void TestMoveToApplications::decision_data()
{
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<bool>("suppressed");
    QTest::addColumn<bool>("homeHoldsApp"); // ~/Applications exists and holds an .app
    QTest::addColumn<bool>("systemWritable");
    QTest::addColumn<bool>("lockedCopy"); // a copy at the destination that cannot be written
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("informative");

    const QString plain = QStringLiteral("I can move myself to the Applications folder if you'd like.");
    // The administrator note and the Downloads note are each added to the plain text. The last row
    // shows that when both could apply, only the administrator note appears.
    const QString admin = plain + QStringLiteral(" Note that this will require an administrator password.");
    const QString downloads = plain + QStringLiteral(" This will keep your Downloads folder uncluttered.");
    const QString toSystem = QStringLiteral("Move to Applications folder?");
    const QString toHome = QStringLiteral("Move to Applications folder in your Home folder?");
    const int offer = int(Verdict::Offer);

    // For rows that make no offer, the destination and text columns stay empty; decision() returns
    // after checking the verdict and never reads them.
    QTest::newRow("suppressed") << "/home/ada/Downloads/Tarvex.app" << true << false << true << false
                                << int(Verdict::Suppressed) << ""
                                << ""
                                << "";
    QTest::newRow("not a bundle") << "" << false << false << true << false << int(Verdict::NotInBundle) << ""
                                  << ""
                                  << "";
    QTest::newRow("inside the home Applications") << "/home/ada/Applications/Tools/Tarvex.app" << false << true << true
                                                  << false << int(Verdict::InsideApplications) << ""
                                                  << ""
                                                  << "";
    QTest::newRow("inside /Applications")
        << "/Applications/Tarvex.app" << false << false << true << false << int(Verdict::InsideApplications) << ""
        << ""
        << "";
    QTest::newRow("an Applications component") << "/mnt/disk/Applications/old/Tarvex.app" << false << false << true
                                               << false << int(Verdict::InsideApplications) << ""
                                               << ""
                                               << "";
    QTest::newRow("/usr") << "/usr/lib/tarvex/Tarvex.app" << false << false << true << false
                          << int(Verdict::SystemPrefix) << ""
                          << ""
                          << "";
    QTest::newRow("/usr/local") << "/usr/local/Tarvex.app" << false << false << true << false
                                << int(Verdict::SystemPrefix) << ""
                                << ""
                                << "";
    QTest::newRow("/opt") << "/opt/tarvex/Tarvex.app" << false << false << true << false << int(Verdict::SystemPrefix)
                          << ""
                          << ""
                          << "";
    // Prefixes are matched on whole path components, so /optical is not taken as being under /opt
    // and still gets an offer.
    QTest::newRow("/optical is no prefix")
        << "/optical/Tarvex.app" << false << false << true << false << offer << "/Applications" << toSystem << plain;
    // The home folder is chosen only when its Applications folder exists and holds an app; the row
    // with the same path but no apps goes to /Applications.
    QTest::newRow("home destination") << "/home/ada/src/Tarvex.app" << false << true << true << false << offer
                                      << "/home/ada/Applications" << toHome << plain;
    QTest::newRow("home folder without apps") << "/home/ada/src/Tarvex.app" << false << false << true << false << offer
                                              << "/Applications" << toSystem << plain;
    QTest::newRow("admin note") << "/home/ada/src/Tarvex.app" << false << false << false << false << offer
                                << "/Applications" << toSystem << admin;
    QTest::newRow("admin note for a locked copy") << "/home/ada/src/Tarvex.app" << false << false << true << true
                                                  << offer << "/Applications" << toSystem << admin;
    QTest::newRow("Downloads note") << "/home/ada/Downloads/Tarvex.app" << false << true << true << false << offer
                                    << "/home/ada/Applications" << toHome << downloads;
    QTest::newRow("admin note before Downloads note") << "/home/ada/Downloads/Tarvex.app" << false << false << false
                                                      << false << offer << "/Applications" << toSystem << admin;
}

void TestMoveToApplications::decision()
{
    QFETCH(QString, bundle);
    QFETCH(bool, suppressed);
    QFETCH(bool, homeHoldsApp);
    QFETCH(bool, systemWritable);
    QFETCH(bool, lockedCopy);

    MoveContext context;
    context.bundlePath = bundle;
    context.homeDirectory = Home;
    context.downloadsDirectory = Home + QStringLiteral("/Downloads");
    context.suppressed = suppressed;
    // Only the table's flags change between rows; every other position in these two folder states
    // is the same for all rows.
    context.home = {homeHoldsApp, homeHoldsApp, true, false, false};
    context.system = {true, false, systemWritable, lockedCopy, false};

    const MoveDecision decision = MoveDecision::decide(context);
    QTEST(int(decision.verdict), "verdict");
    // Verdicts other than an offer end the row here.
    if (!decision.shouldOffer())
        return;
    QTEST(decision.destinationFolder, "destination");
    QFETCH(QString, destination);
    // The destination path must be the chosen folder with the bundle's own file name appended.
    QCOMPARE(decision.destinationPath, destination + QStringLiteral("/Tarvex.app"));
    QTEST(decision.message(), "message");
    QTEST(decision.informativeText(), "informative");
}

void TestMoveToApplications::downloadsFolder_data()
{
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<QString>("downloads"); // the user's download location
    QTest::addColumn<bool>("fromDownloads");
    QTest::newRow("inside") << "/home/ada/Downloads/x/Tarvex.app"
                            << "/home/ada/Downloads" << true;
    QTest::newRow("localized folder") << "/home/ada/T\u00e9l\u00e9chargements/Tarvex.app"
                                      << "/home/ada/T\u00e9l\u00e9chargements" << true;
    // A folder named Downloads counts even outside the user's configured download location. The
    // "beside it" row shows that Downloads2 is not matched by a string prefix.
    QTest::newRow("a Downloads folder elsewhere") << "/mnt/usb/Downloads/Tarvex.app"
                                                  << "/home/ada/Downloads" << true;
    QTest::newRow("beside it") << "/home/ada/Downloads2/Tarvex.app"
                               << "/home/ada/Downloads" << false;
    QTest::newRow("no folder of its own") << "/home/ada/Tarvex.app"
                                          << "/home/ada" << false;
}

void TestMoveToApplications::downloadsFolder()
{
    QFETCH(QString, bundle);
    MoveContext context;
    context.bundlePath = bundle;
    context.homeDirectory = Home;
    QFETCH(QString, downloads);
    context.downloadsDirectory = downloads;
    // The system folder is writable, so every row gets an offer and fromDownloads can be read.
    context.system = {true, false, true, false, false};
    const MoveDecision decision = MoveDecision::decide(context);
    QVERIFY(decision.shouldOffer());
    QTEST(decision.fromDownloads, "fromDownloads");
}

void TestMoveToApplications::probeReadsTheFolders()
{
    QTemporaryDir root;
    const QString applications = root.filePath(QStringLiteral("Applications"));
    MoveFolderState state = MoveContext::probeFolder(applications, QStringLiteral("Tarvex.app"));
    QVERIFY(!state.exists);
    QVERIFY(!state.holdsApp);
    // A folder that is missing is still reported writable, because it can be created.
    QVERIFY(state.writable); // it can be made
    QVERIFY(!state.copyExists);

    QVERIFY(writeFile(applications + QStringLiteral("/notes.txt"), "x"));
    // An ordinary file does not count as an app; in the next step a folder with the bundle's name
    // counts both as an app and as an existing copy.
    QVERIFY(!MoveContext::probeFolder(applications, QStringLiteral("Tarvex.app")).holdsApp);
    QVERIFY(QDir().mkpath(applications + QStringLiteral("/Tarvex.app")));
    state = MoveContext::probeFolder(applications, QStringLiteral("Tarvex.app"));
    QVERIFY(state.exists);
    QVERIFY(state.holdsApp);
    QVERIFY(state.copyExists);
    QVERIFY(state.copyWritable);
}

void TestMoveToApplications::bundleOfTheExecutable_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("bundle");
    QTest::newRow("bundle") << "/home/ada/Downloads/Tarvex.app"
                            << "/home/ada/Downloads/Tarvex.app";
    // A trailing slash is dropped before the name is checked. A name that is only the extension,
    // as in the last row, is not a bundle.
    QTest::newRow("renamed bundle") << "/home/ada/Tarvex 2.app/"
                                    << "/home/ada/Tarvex 2.app";
    QTest::newRow("build tree") << "/work/build/bin"
                                << "";
    QTest::newRow("only the extension") << "/home/ada/.app"
                                        << "";
}

void TestMoveToApplications::bundleOfTheExecutable()
{
    QFETCH(QString, directory);
    QTEST(MoveContext::bundlePathForExecutableDirectory(directory), "bundle");
}

void TestMoveToApplications::theBuildMakesABundle()
{
    // Checks the bundle the build actually produced, at the path the macro supplies, rather than
    // one made by hand.
    const QString bundle = QStringLiteral(TARVEX_APP_BUNDLE_DIR);
    QVERIFY(QFileInfo(bundle + QStringLiteral("/tarvex")).isExecutable());
    // Resources::directory() looks for "resources" beside the executable.
    QVERIFY(QFileInfo(bundle + QStringLiteral("/resources")).isDir());
    QCOMPARE(
        MoveContext::bundlePathForExecutableDirectory(QFileInfo(bundle + QStringLiteral("/tarvex")).absolutePath()),
        QDir::cleanPath(bundle));
}

void TestMoveToApplications::alertTextsAndButtons()
{
    MoveDecision decision;
    decision.verdict = Verdict::Offer;
    decision.homeDestination = true;
    decision.fromDownloads = true;
    // The alert is built but not shown, so its texts, buttons and check box can be inspected
    // without a dialog appearing.
    std::unique_ptr<QMessageBox> alert = MoveToApplications::makeAlert(decision);
    QVERIFY(!alert->isVisible());
    QCOMPARE(alert->text(), QStringLiteral("Move to Applications folder in your Home folder?"));
    QCOMPARE(alert->informativeText(),
        QStringLiteral("I can move myself to the Applications folder if you'd like. "
                       "This will keep your Downloads folder uncluttered."));
    const QList<QAbstractButton *> buttons = alert->buttons();
    QCOMPARE(buttons.size(), 2);
    QCOMPARE(alert->defaultButton()->text(), QStringLiteral("Move to Applications Folder"));
    QCOMPARE(alert->escapeButton()->text(), QStringLiteral("Do Not Move"));
    QVERIFY(alert->checkBox());
    QVERIFY(!alert->checkBox()->isChecked());
    // The check box's font must be no larger than the alert's own font.
    QVERIFY(alert->checkBox()->font().pointSizeF() <= alert->font().pointSizeF());
}

void TestMoveToApplications::declining_data()
{
    QTest::addColumn<bool>("checkBox");
    QTest::newRow("check box on") << true;
    QTest::newRow("check box off") << false;
}

void TestMoveToApplications::declining()
{
    QFETCH(bool, checkBox);
    Scene scene;
    QVERIFY(makeBundle(scene.bundle(), "1"));
    int asked = 0;
    MoveToApplications::hooks().ask = [&](const MoveDecision &) {
        ++asked;
        return MoveToApplications::Reply {false, checkBox};
    };
    // A declined offer returns false and leaves the bundle, relaunch and termination untouched,
    // whatever the check box says.
    QVERIFY(!MoveToApplications::offer(scene.bundle(), QStringLiteral("tarvex"), decideFor(scene)));
    QCOMPARE(asked, 1);
    QCOMPARE(UserDefaults::standard().boolForKey(MoveToApplications::suppressKey()), checkBox);
    QVERIFY(QFile::exists(scene.bundle() + QStringLiteral("/tarvex")));
    QVERIFY(m_relaunched.isEmpty());
    QCOMPARE(m_terminations, 0);

    // The next launch.
    const MoveDecision next = decideFor(scene);
    // The next decision probes again and reads the stored setting: a ticked box means no more
    // offers, an unticked one means the offer comes back.
    QCOMPARE(next.shouldOffer(), !checkBox);
}

bool TestMoveToApplications::makeBundle(const QString &path, const QByteArray &version)
{
    // The version goes into both files so reads can tell the old copy from the new one. The
    // top-level link is relative and points into resources; the move test later checks that it
    // resolves inside the moved bundle.
    return writeFile(path + QStringLiteral("/tarvex"), "#!/bin/true\n" + version,
               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                   | QFileDevice::ExeGroup)
        && writeFile(path + QStringLiteral("/resources/Tarvex.framework.zip"), "zip " + version)
        && QFile::link(QStringLiteral("resources/Tarvex.framework.zip"), path + QStringLiteral("/framework.zip"));
}

MoveDecision TestMoveToApplications::decideFor(const Scene &scene) const
{
    // A real probe of the scene. The system Applications folder lies inside the temporary root,
    // and the suppress setting is read fresh from the user defaults each time.
    return MoveDecision::decide(MoveContext::probe(scene.bundle(), scene.home(),
        scene.home() + QStringLiteral("/Downloads"), scene.root.filePath(QStringLiteral("system/Applications")),
        UserDefaults::standard().boolForKey(MoveToApplications::suppressKey())));
}

void TestMoveToApplications::movesIntoTheHomeApplicationsFolder()
{
    Scene scene;
    QVERIFY(makeBundle(scene.bundle(), "new"));
    // An app already in the home Applications folder makes that folder the destination, and the
    // bundle coming from Downloads adds the Downloads note.
    QVERIFY(QDir().mkpath(scene.home() + QStringLiteral("/Applications/Other.app")));
    const MoveDecision decision = decideFor(scene);
    QVERIFY(decision.shouldOffer());
    QVERIFY(decision.homeDestination);
    QVERIFY(decision.fromDownloads);
    QVERIFY(!decision.needsAuthorization);

    QVERIFY(MoveToApplications::offer(scene.bundle(), QStringLiteral("tarvex"), decision));
    const QString moved = scene.home() + QStringLiteral("/Applications/Tarvex.app");
    QCOMPARE(readFile(moved + QStringLiteral("/tarvex")), QByteArray("#!/bin/true\nnew"));
    QVERIFY(QFileInfo(moved + QStringLiteral("/tarvex")).isExecutable());
    QCOMPARE(readFile(moved + QStringLiteral("/resources/Tarvex.framework.zip")), QByteArray("zip new"));
    QVERIFY(QFileInfo(moved + QStringLiteral("/framework.zip")).isSymLink());
    QCOMPARE(QFileInfo(moved + QStringLiteral("/framework.zip")).symLinkTarget(),
        moved + QStringLiteral("/resources/Tarvex.framework.zip"));
    QVERIFY(!QFileInfo::exists(scene.bundle())); // removed from its old place
    // Hidden entries are listed as well, so leftover temporary or hidden files from the move would
    // also fail the comparison.
    QCOMPARE(QDir(scene.home() + QStringLiteral("/Applications"))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        (QStringList {QStringLiteral("Other.app"), QStringLiteral("Tarvex.app")}));
    // The relaunch is given the executable inside the moved bundle, and the process is ended once.
    QCOMPARE(m_relaunched, QStringList {moved + QStringLiteral("/tarvex")});
    QCOMPARE(m_terminations, 1);
    QVERIFY(m_failures.isEmpty());
    QVERIFY(m_privileged.isEmpty());

    // Now it runs from inside an Applications folder: never offered again.
    QCOMPARE(MoveDecision::decide(MoveContext::probe(moved, scene.home(), {}, QStringLiteral("/Applications"), false))
                 .verdict,
        Verdict::InsideApplications);
}

void TestMoveToApplications::replacesACopyThatIsThere()
{
    Scene scene;
    QVERIFY(makeBundle(scene.bundle(), "new"));
    const QString old = scene.home() + QStringLiteral("/Applications/Tarvex.app");
    QVERIFY(makeBundle(old, "old"));
    QVERIFY(writeFile(old + QStringLiteral("/stale.txt"), "stale"));

    QVERIFY(MoveToApplications::offer(scene.bundle(), QStringLiteral("tarvex"), decideFor(scene)));
    QCOMPARE(readFile(old + QStringLiteral("/tarvex")), QByteArray("#!/bin/true\nnew"));
    QVERIFY(!QFile::exists(old + QStringLiteral("/stale.txt")));
    // The old copy went to the Trash, not away.
    const QString trash
        = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
    bool found = false;
    for (const QString &entry : QDir(trash).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        found = found || readFile(trash + QLatin1Char('/') + entry + QStringLiteral("/stale.txt")) == "stale";
    QVERIFY(found);
    QCOMPARE(m_relaunched.size(), 1);
}

void TestMoveToApplications::switchesToARunningCopy()
{
    Scene scene;
    QVERIFY(makeBundle(scene.bundle(), "new"));
    const QString running = scene.home() + QStringLiteral("/Applications/Tarvex.app");
    QVERIFY(makeBundle(running, "old"));
    QStringList asked;
    // The running check is asked only about the copy at the destination. A yes makes the offer end
    // this process without relaunching, and leaves both copies as they were.
    BundleMover::hooks().isRunning = [&asked](const QString &bundle) {
        asked << bundle;
        return true;
    };
    QVERIFY(MoveToApplications::offer(scene.bundle(), QStringLiteral("tarvex"), decideFor(scene)));
    QCOMPARE(asked, QStringList {running});
    QCOMPARE(m_terminations, 1);
    QVERIFY(m_relaunched.isEmpty());
    QCOMPARE(readFile(running + QStringLiteral("/tarvex")), QByteArray("#!/bin/true\nold"));
    QVERIFY(QFile::exists(scene.bundle() + QStringLiteral("/tarvex")));

    // The real probe: a process started from inside the folder counts.
    const QString other = scene.root.filePath(QStringLiteral("Other.app"));
    QVERIFY(QDir().mkpath(other));
    // A copied executable inside a fake bundle folder stands in for an app started from that
    // folder. The probe must say no before it starts, yes while it runs, and no for an unrelated
    // folder.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), other + QStringLiteral("/sleep")));
    QVERIFY(!BundleMover::isRunningFrom(other));
    QProcess sleeper;
    sleeper.start(other + QStringLiteral("/sleep"), {QStringLiteral("30")});
    QVERIFY(sleeper.waitForStarted());
    QVERIFY(BundleMover::isRunningFrom(other));
    QVERIFY(!BundleMover::isRunningFrom(running));
    // Killed rather than left to its full sleep, so the test does not wait on it.
    sleeper.kill();
    QVERIFY(sleeper.waitForFinished());
}

void TestMoveToApplications::asksForAuthorizationWithArgumentLists_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ending");
    QTest::addColumn<int>("failures");
    QTest::newRow("authorized") << 0 << true << 0;
    // 126 and 127 end the offer quietly, without a failure message; any other non-zero status,
    // such as 1, reports a failure.
    QTest::newRow("dismissed") << 126 << false << 0;
    QTest::newRow("not authorized") << 127 << false << 0;
    QTest::newRow("failed") << 1 << false << 1;
}

void TestMoveToApplications::asksForAuthorizationWithArgumentLists()
{
    QFETCH(int, status);
    QFETCH(bool, ending);
    QFETCH(int, failures);
    Scene scene;
    QVERIFY(makeBundle(scene.bundle(), "new"));
    // The folder name contains a semicolon and a command, and the expected calls carry it as one
    // list element. This shows paths reach the privileged runner as separate arguments, never as a
    // command line split by a shell.
    const QString system = scene.root.filePath(QStringLiteral("system; rm -rf ~/Applications"));
    QVERIFY(makeBundle(system + QStringLiteral("/Tarvex.app"), "old"));
    BundleMover::hooks().runPrivileged = [&](const QString &program, const QStringList &arguments) {
        m_privileged << (QStringList {program} + arguments);
        return status;
    };
    MoveDecision decision;
    decision.verdict = Verdict::Offer;
    decision.destinationFolder = system;
    decision.destinationPath = system + QStringLiteral("/Tarvex.app");
    decision.needsAuthorization = true;

    QCOMPARE(MoveToApplications::offer(scene.bundle(), QStringLiteral("tarvex"), decision), ending);
    const QString rm
        = QStandardPaths::findExecutable(QStringLiteral("rm"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    const QString cp
        = QStandardPaths::findExecutable(QStringLiteral("cp"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    // The old copy is always removed first. The copy step is expected only after a zero status,
    // because the hook returns the row's status for every call and a non-zero status stops the
    // move. -T treats the destination as the target itself rather than a folder to copy into, and
    // -- stops a path from being read as an option.
    QList<QStringList> expected {{rm, QStringLiteral("-rf"), QStringLiteral("--"), decision.destinationPath}};
    if (status == 0)
        expected << QStringList {cp, QStringLiteral("-a"), QStringLiteral("-T"), QStringLiteral("--"), scene.bundle(),
            decision.destinationPath};
    QCOMPARE(m_privileged, expected);
    QCOMPARE(m_failures.size(), failures);
    if (failures)
        QCOMPARE(m_failures.first(), QStringLiteral("Could not move to Applications folder"));
    QCOMPARE(m_terminations, ending ? 1 : 0);
    QCOMPARE(m_relaunched.size(), ending ? 1 : 0);
    // The source bundle is gone only when the move succeeded and ended the process.
    QCOMPARE(QFileInfo::exists(scene.bundle()), !ending);
}

void TestMoveToApplications::aFailedMoveSaysSo()
{
    Scene scene;
    QVERIFY(makeBundle(scene.bundle(), "new"));
    // A file where the Applications folder should be made.
    const QString blocked = scene.root.filePath(QStringLiteral("blocked"));
    QVERIFY(writeFile(blocked, "file"));
    MoveDecision decision;
    decision.verdict = Verdict::Offer;
    decision.destinationFolder = blocked + QStringLiteral("/Applications");
    decision.destinationPath = decision.destinationFolder + QStringLiteral("/Tarvex.app");

    QVERIFY(!MoveToApplications::offer(scene.bundle(), QStringLiteral("tarvex"), decision));
    QCOMPARE(m_failures, QStringList {QStringLiteral("Could not move to Applications folder")});
    QVERIFY(QFile::exists(scene.bundle() + QStringLiteral("/tarvex")));
    QCOMPARE(m_terminations, 0);
    QVERIFY(!m_log.isEmpty());
    // The failure must also reach the system log as an error, and that error must be the last line
    // logged.
    QVERIFY(m_log.last().startsWith(QLatin1String("ERROR -- ")));
}

void TestMoveToApplications::relaunchChild()
{
    const QString marker = QString::fromLocal8Bit(qgetenv("TARVEX_RELAUNCH_MARKER"));
    if (marker.isEmpty())
        QSKIP("runs only as the child of relaunchWaitsForTheEnd");
    const QSet<int> before = pipeDescriptors();
    // The relaunch must leave exactly one new pipe in this process, the end through which it talks
    // to the waiter.
    QVERIFY(BundleMover::relaunchAfterExit(QStringLiteral("/usr/bin/touch"), {marker}));
    const QList<int> kept = (pipeDescriptors() - before).values();
    QCOMPARE(kept.size(), 1);
    // The waiter reads, and drops, whatever comes through the pipe until the pipe closes, so each byte it
    // takes is a round trip to it: once it has taken a second one it is still waiting, and cannot have
    // started the program. A waiter already gone has closed the pipe: the write then fails rather than
    // ending this process.
    ::signal(SIGPIPE, SIG_IGN);
    // Two rounds of writing a byte and waiting for the waiter to drain it prove the waiter is
    // still alive and has not yet started the program.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(::write(kept.first(), "x", 1), ssize_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(bytesInPipe(kept.first()), 0, 30000);
    }
    // The marker must not exist yet, because the program may run only after this process has
    // exited; the parent then checks that it appears.
    QVERIFY2(!QFile::exists(marker), "started before this process ended");
}

void TestMoveToApplications::relaunchWaitsForTheEnd()
{
    QTemporaryDir scratch;
    const QString marker = scratch.filePath(QStringLiteral("relaunched"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARVEX_RELAUNCH_MARKER"), marker);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("relaunchChild")});
    // The child's exit code is its count of failed checks, so 0 means every check in relaunchChild
    // passed. Otherwise its output becomes the failure message.
    QVERIFY(child.waitForFinished(30000));
    QVERIFY2(child.exitCode() == 0, child.readAll().constData());
    // Polled, because the waiter runs the program only after the child has exited, which may be
    // after the child's own exit is seen here.
    QTRY_VERIFY(QFile::exists(marker));
}

TARVEX_TEST_MAIN(TestMoveToApplications)
#include "tst_movetoapplications.moc"
