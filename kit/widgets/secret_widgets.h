#pragma once

#include "l10n/app_localizations.h"
#include "platform/timer.h"

#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QToolButton;

namespace kelvory {

// A password entry, masked until its reveal action (the eye at its end, "Show" / "Hide") is
// used. While masked, Qt refuses copying and cutting its text.
class PasswordField : public QLineEdit {
    Q_OBJECT
public:
    explicit PasswordField(QWidget* parent = nullptr);

    bool isRevealed() const { return echoMode() == QLineEdit::Normal; }
    void setRevealed(bool revealed);
    QAction* revealAction() const { return m_reveal; }

signals:
    void revealedChanged(bool revealed);

private:
    void updateRevealAction();

    QAction* m_reveal;
};

// A copy button: runs copy, then shows the "Copied to clipboard" badge beside it for 2 s (a
// second click restarts the 2 s). label names the button for screen readers and its tooltip
// (default: "Copy").
class CopyButton : public QWidget {
    Q_OBJECT
public:
    CopyButton(TimerFactory& timers, std::function<void()> copy, QWidget* parent = nullptr,
               std::function<QString(const AppLocalizations&)> label = {});
    ~CopyButton() override;

    QToolButton* button() const { return m_button; }
    bool badgeShown() const;
    QString badgeText() const;

private:
    void restyle();

    std::function<void()> m_copy;
    QToolButton* m_button;
    QLabel* m_badge;
    std::unique_ptr<Timer> m_timer;
};

} // namespace kelvory
