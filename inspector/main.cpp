#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tarvex"));
    QApplication::setApplicationName(QStringLiteral("Tarvex"));
    QApplication::setApplicationVersion(QStringLiteral(TARVEX_VERSION));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tarvex"));
    window.setCentralWidget(new QLabel(QStringLiteral("Waiting for devices..."), &window));
    window.resize(1100, 700);
    window.show();
    return app.exec();
}
