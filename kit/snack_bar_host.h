#pragma once

#include "platform/timer.h"

#include <QFrame>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace kelvory {

// How long a message stays.
inline constexpr std::int64_t kSnackBarMs = 4000;           // every message by default
inline constexpr std::int64_t kSnackBarCopiedMs = 2000;     // copy confirmations, "Credentials filled"
inline constexpr std::int64_t kSnackBarSaveErrorMs = 10000; // the item editor's save error

struct SnackBarAction {
    QString label;
    std::function<void()> run;
};

// The message bar at the bottom of a window's content. One message shows at a time: a new one
// replaces the current one and starts its own duration, so a burst of copies never queues up
// stale confirmations. Its timer comes from the injected TimerFactory.
class SnackBarHost : public QFrame {
    Q_OBJECT
public:
    // Floats over host (usually the main window's central widget), centred at its bottom.
    SnackBarHost(QWidget* host, TimerFactory& timers);
    ~SnackBarHost() override;

    // The host of a widget's window, else none.
    static SnackBarHost* of(const QWidget* widget);

    // Shows text as plain text for durationMs; an action adds a button that runs it and closes
    // the message.
    void showMessage(const QString& text, std::int64_t durationMs = kSnackBarMs,
                     std::optional<SnackBarAction> action = std::nullopt);
    // A failure: the same message on the theme's error colour.
    void showError(const QString& text, std::int64_t durationMs = kSnackBarMs);
    void dismiss();

    bool isShowing() const;
    QString text() const;
    QString actionLabel() const;
    bool isError() const { return m_error; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void setError(bool error);

    QWidget* m_host;
    QLabel* m_label;
    QPushButton* m_action;
    std::function<void()> m_run;
    std::unique_ptr<Timer> m_timer;
    bool m_error = false;
};

} // namespace kelvory
