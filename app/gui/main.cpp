// Program start: one window, shown at the centre of the screen; the program ends
// when it is closed. No command line of its own; the only setting kept is the
// folder last chosen in a dialog.
#include "mainWindow.h"
#include "windowSupport.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnotte"));
    QGuiApplication::setDesktopFileName(QStringLiteral("varnotte"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("varnotte")));
    InstallQtGermanTranslations(); // the dialogs and standard buttons speak German too

    MainWindow window;
    window.show();
    return application.exec();
}
