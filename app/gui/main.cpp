// Program start: one window, shown at the centre of the screen; the program ends
// when it is closed. The first file named on the command line (as a desktop's file
// manager passes it) fills the path field; the only setting kept is the folder last
// chosen in a dialog.
#include "mainWindow.h"
#include "windowSupport.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnotte"));
    QApplication::setApplicationVersion(QStringLiteral(VARNOTTE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("varnotte"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("varnotte")));
    InstallQtGermanTranslations(); // the dialogs and standard buttons speak German too

    QCommandLineParser commandLine;
    commandLine.setApplicationDescription(
        QStringLiteral("Verkleinert ein JPEG-Bild oder einen Ordner mit JPEG-Bildern."));
    commandLine.addHelpOption();
    commandLine.addVersionOption();
    commandLine.addPositionalArgument(QStringLiteral("DATEI"),
                                      QStringLiteral("Bild oder Ordner für das Pfadfeld (das erste)"),
                                      QStringLiteral("[DATEI...]"));
    commandLine.process(application); // --help, --version and unknown options end here

    MainWindow window;
    window.openFiles(commandLine.positionalArguments());
    window.show();
    return application.exec();
}
