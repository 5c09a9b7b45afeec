/*
 * Checks where TemporaryDirectory::path() puts its private folder. It uses XDG_RUNTIME_DIR when
 * that folder has mode 0700, and otherwise TMPDIR as tarvex-<uid>; in both cases the folder ends
 * up with mode 0700, and the result is an empty path when a link stands where the folder should
 * be. init() builds a fresh root holding runtime and tmp folders and points both variables at
 * them, and cleanup() puts the saved values back, so every test starts from the same layout.
 */
#include "platform/TemporaryDirectory.h"
#include "tests/support/TestMain.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarvex;

namespace {

// lstat reports a link itself rather than its target. The mask keeps the permission bits plus
// setuid, setgid and sticky, so 0700 matches only when no other bit is set.
mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

} // namespace

class TestTemporaryDirectory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void privateRuntimeFolder();
    void sharedRuntimeFolderFallsBackToTemp();
    void ownFolderWithLooseModeIsTightened();
    void linkInPlaceOfTheFolderIsRefused();

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QByteArray m_runtime;
    QByteArray m_tmp;
};

void TestTemporaryDirectory::init()
{
    // Both values are saved before being overwritten below, so that cleanup() can restore them.
    m_runtime = qgetenv("XDG_RUNTIME_DIR");
    m_tmp = qgetenv("TMPDIR");
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("runtime")));
    QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("tmp")));
    // The runtime folder has to be private for path() to use it;
    // sharedRuntimeFolderFallsBackToTemp() loosens it to 0755 to force the fallback.
    QVERIFY(::chmod(QFile::encodeName(m_root->filePath(QStringLiteral("runtime"))).constData(), 0700) == 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_root->filePath(QStringLiteral("runtime"))));
    qputenv("TMPDIR", QFile::encodeName(m_root->filePath(QStringLiteral("tmp"))));
}

void TestTemporaryDirectory::cleanup()
{
    qputenv("XDG_RUNTIME_DIR", m_runtime);
    if (m_tmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_tmp);
}

void TestTemporaryDirectory::privateRuntimeFolder()
{
    const QString path = TemporaryDirectory::path();
    QCOMPARE(path, m_root->filePath(QStringLiteral("runtime/io.tarvex.Tarvex")));
    QCOMPARE(modeOf(path), mode_t(0700));
    QCOMPARE(TemporaryDirectory::path(), path);
}

void TestTemporaryDirectory::sharedRuntimeFolderFallsBackToTemp()
{
    QVERIFY(::chmod(QFile::encodeName(m_root->filePath(QStringLiteral("runtime"))).constData(), 0755) == 0);
    const QString path = TemporaryDirectory::path();
    QCOMPARE(path, m_root->filePath(QStringLiteral("tmp/tarvex-")) + QString::number(::getuid()));
    QCOMPARE(modeOf(path), mode_t(0700));
    // Falling back must not leave a folder behind in the rejected runtime directory.
    QVERIFY(!QFileInfo::exists(m_root->filePath(QStringLiteral("runtime/io.tarvex.Tarvex"))));
}

void TestTemporaryDirectory::ownFolderWithLooseModeIsTightened()
{
    const QString folder = m_root->filePath(QStringLiteral("runtime/io.tarvex.Tarvex"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
    QCOMPARE(TemporaryDirectory::path(), folder);
    QCOMPARE(modeOf(folder), mode_t(0700));
}

void TestTemporaryDirectory::linkInPlaceOfTheFolderIsRefused()
{
    // Someone who could write to the temporary folder placed links where our folders go.
    qunsetenv("XDG_RUNTIME_DIR");
    const QString elsewhere = m_root->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0700) == 0);
    QVERIFY(QFile::link(elsewhere, m_root->filePath(QStringLiteral("tmp/tarvex-")) + QString::number(::getuid())));
    // The link leads to a folder that is itself 0700, yet path() still refuses it rather than
    // following it, and isPrivateDirectory() answers false for a path that does not exist.
    QCOMPARE(TemporaryDirectory::path(), QString());
    QVERIFY(!TemporaryDirectory::isPrivateDirectory(elsewhere + QStringLiteral("/missing")));
}

TARVEX_TEST_GUILESS_MAIN(TestTemporaryDirectory)
#include "tst_temporarydirectory.moc"
