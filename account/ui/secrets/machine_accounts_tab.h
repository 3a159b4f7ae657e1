#pragma once

#include "account/secrets/secrets_state.h"

#include "l10n/app_localizations.h"

#include "platform/provider_container.h"

#include <QDate>
#include <QDialog>
#include <QFrame>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCalendarWidget;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kelvory {

class CardMenuButton;
class SecretsListFrame;

// The subtitle of an account's card: its token prefix, expiry day, last use and, without
// projects, the no-restriction text, joined by " · ".
QString machineAccountSubtitle(const AppLocalizations& l, const MachineAccount& account);

// One machine account: the chip icon, its name (struck through and marked while disabled),
// the subtitle, and the toggle and delete entries.
class MachineAccountTile : public QFrame {
    Q_OBJECT
public:
    explicit MachineAccountTile(const MachineAccount& account, QWidget* parent = nullptr);
    const MachineAccount& account() const { return m_account; }
    CardMenuButton* menu() const { return m_menu; }

signals:
    void menuChosen(const QString& value, const MachineAccount& account);

private:
    MachineAccount m_account;
    CardMenuButton* m_menu;
};

// Which days the expiry picker offers: today to 1,825 days on, starting at 30 days on.
struct ExpiryDayRange {
    QDate first, initial, last;
};
ExpiryDayRange expiryDayRange(const QDate& today);

// Picks the expiry day with a calendar limited to the range; accepted with the day in day().
class ExpiryDatePicker : public QDialog {
    Q_OBJECT
public:
    ExpiryDatePicker(const ExpiryDayRange& range, QWidget* parent = nullptr);
    QDate day() const;
    QCalendarWidget* calendar() const { return m_calendar; }

private:
    QCalendarWidget* m_calendar;
};

// The new machine account: name, the projects it may read (none ticked: all of them), an
// optional expiry day. Accepted once the server made it, with its token in token().
class MachineAccountCreateDialog : public QDialog {
    Q_OBJECT
public:
    // projects: taken once, as the list held them when the dialog opened.
    MachineAccountCreateDialog(ProviderContainer& container, QList<SecretsProject> projects,
                               QWidget* parent = nullptr);

    const std::optional<MachineAccountToken>& token() const { return m_token; }
    QLineEdit* nameField() const { return m_name; }
    QList<QCheckBox*> projectBoxes() const { return m_boxes; }
    QPushButton* pickDateButton() const { return m_pick; }
    QToolButton* clearDateButton() const { return m_clear; }
    QPushButton* createButton() const { return m_create; }
    QPushButton* cancelButton() const { return m_cancel; }
    const QStringList& tickedProjects() const { return m_ticked; }
    const std::optional<QDate>& expiryDay() const { return m_expiry; }
    void setExpiryDay(std::optional<QDate> day);
    void submit();

private:
    void pickDate();
    void renderExpiry();

    ProviderContainer& m_container;
    std::optional<MachineAccountToken> m_token;
    QStringList m_ticked;
    std::optional<QDate> m_expiry;
    QLineEdit* m_name;
    QList<QCheckBox*> m_boxes;
    QLabel* m_expiryText;
    QPushButton* m_pick;
    QToolButton* m_clear;
    QPushButton* m_cancel;
    QPushButton* m_create;
};

// The token of a new machine account, shown this once: copy it (through the self-clearing
// clipboard) or close. Only its buttons close it.
class MachineAccountTokenDialog : public QDialog {
    Q_OBJECT
public:
    MachineAccountTokenDialog(ProviderContainer& container, QString token, QWidget* parent = nullptr);
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* closeButton() const { return m_close; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    ProviderContainer& m_container;
    QString m_token;
    QPushButton* m_copy;
    QPushButton* m_close;
};

// The create dialog, then, once the server made the account and context still lives, the
// token dialog; done (when given) runs once both are closed.
void createMachineAccountFlow(QWidget* context, ProviderContainer& container,
                              std::function<void()> done = {});
void showMachineAccountToken(QWidget* context, ProviderContainer& container, const QString& token,
                             std::function<void()> done = {});

// The machine accounts: how a headless client uses a token, a button for a new account, then
// one card per account.
class MachineAccountsTab : public QWidget {
    Q_OBJECT
public:
    explicit MachineAccountsTab(ProviderContainer& container, QWidget* parent = nullptr);

private:
    void render();
    void act(const QString& value, const MachineAccount& account);

    ProviderContainer& m_container;
    std::shared_ptr<MachineAccountsNotifier> m_list;
    SecretsListFrame* m_frame;
};

} // namespace kelvory
