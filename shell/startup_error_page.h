#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

class QLabel;
class QPushButton;

namespace kelvory {

enum class StartupProblem : std::uint8_t {
    keyringUnavailable,    // no Secret Service answered
    keyringLocked,         // the keyring answered but keeps its collection locked
    secureStoreReadFailed, // a key the app needs could not be read
    startFailed,           // any other failure of a start-up step
};

// The problem for a failure code of the secure store.
StartupProblem startupProblemFor(const QString& code);

// A full-screen explanation of why the app cannot go on, what to do about it, and a retry.
// There is no way around it: Kelvory never falls back to keeping its keys in the clear.
class StartupErrorPage : public QWidget {
    Q_OBJECT
public:
    // detail: the failure's own text, shown small below the explanation (may be empty).
    StartupErrorPage(StartupProblem problem, QString detail, std::function<void()> retry,
                     QWidget* parent = nullptr);

    StartupProblem problem() const { return m_problem; }

private:
    StartupProblem m_problem;
    QLabel* m_title;
    QLabel* m_body;
    QPushButton* m_retry;
};

} // namespace kelvory
