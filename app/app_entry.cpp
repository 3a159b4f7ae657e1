#include "app/app_entry.h"

#include "shell/main_window.h"

#include <QApplication>

int kelvory_app_main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvory"));
    QApplication::setOrganizationName(QStringLiteral("Kelvory"));
    kelvory::MainWindow window;
    window.show();
    return QApplication::exec();
}
