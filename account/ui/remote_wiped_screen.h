#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace kelvory {

// The page shown once this device has been wiped on the server's order. Its one button ends
// the process at once (exit code 0): there is nothing left to lock or save.
class RemoteWipedScreen : public QWidget {
    Q_OBJECT
public:
    using ExitApp = std::function<void()>;
    // exitApp: how the button ends the process (tests record it instead).
    explicit RemoteWipedScreen(ExitApp exitApp = {}, QWidget* parent = nullptr);

private:
    ExitApp m_exitApp;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_explanation;
    QPushButton* m_exit;
};

} // namespace kelvory
