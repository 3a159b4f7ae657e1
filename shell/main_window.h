#pragma once

#include <QMainWindow>

namespace kelvory {

// The top-level window. Screens are set as its central widget by the home routing.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace kelvory
