#pragma once

#include <QCoreApplication>
#include <QFile>
#if defined(QT_WIDGETS_LIB)
#include <QApplication>
#endif
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

namespace tarvex::test {

// Gives every test process a private home for settings and data, so that no test reads or writes the
// user's own ~/.config or ~/.local/share, and runs the widgets offscreen.
inline QTemporaryDir &prepareEnvironment()
{
    static QTemporaryDir home;
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    const QString root = home.path();
    QDir(root).mkpath(QStringLiteral("config"));
    QDir(root).mkpath(QStringLiteral("data"));
    QDir(root).mkpath(QStringLiteral("cache"));
    QDir(root).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(
        root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toUtf8());
    return home;
}

} // namespace tarvex::test

// Like QTEST_MAIN / QTEST_GUILESS_MAIN, with the private environment above set before the
// application object (and so QSettings and QStandardPaths) first looks at it.
#define TARVEX_TEST_MAIN_WITH(TestObject, AppClass)                                                                    \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        tarvex::test::prepareEnvironment();                                                                            \
        QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);                                                         \
        AppClass app(argc, argv);                                                                                      \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

#define TARVEX_TEST_MAIN(TestObject) TARVEX_TEST_MAIN_WITH(TestObject, QApplication)
#define TARVEX_TEST_GUILESS_MAIN(TestObject) TARVEX_TEST_MAIN_WITH(TestObject, QCoreApplication)
