#include "shell/main_window.h"

namespace kelvory {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Kelvory"));
    move(10, 10);
    resize(1280, 720);
}

} // namespace kelvory
