// A second run of the application's icon cache, for the tests: "save <bundle id> <text>" stores the
// text as the icon, "lookup <bundle id>" prints the icon's URL (an empty line when there is none),
// "cached <bundle id>" prints whether the in-memory index knows the icon ("yes" or "no").
#include "capture/Data.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args.at(1) == QLatin1String("save")) {
        tarvex::Data::sharedInstance().saveIconData(args.at(3).toUtf8(), args.at(2));
        return 0;
    }
    if (args.size() >= 3 && args.at(1) == QLatin1String("lookup")) {
        QTextStream(stdout) << tarvex::Data::sharedInstance().iconURLForBundleIdentifier(args.at(2)).toString() << '\n';
        return 0;
    }
    if (args.size() >= 3 && args.at(1) == QLatin1String("cached")) {
        QTextStream(stdout) << (tarvex::Data::sharedInstance().hasCachedIcon(args.at(2)) ? "yes" : "no") << '\n';
        return 0;
    }
    return 2;
}
