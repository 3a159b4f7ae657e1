#pragma once

#include "l10n/app_localizations.h"
#include "platform/provider_container.h"
#include "session/auth/auth_notifier.h"

#include <QFrame>
#include <QWidget>

#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kelvory {

class LabeledField;

// How to get the code of a method: its icon and instruction, on a card.
class TwoStepMethodRow : public QFrame {
    Q_OBJECT
public:
    explicit TwoStepMethodRow(QWidget* parent = nullptr);
    void setMethod(TwoFactorProvider method, const AppLocalizations& l);
    QString text() const;

private:
    QLabel* m_icon;
    QLabel* m_text;
};

// The second step of a login: the offered methods, the code, "Remember this device". Submitting
// hands the code to the session; the home routing then shows the login's busy form.
class TwoFactorScreen : public QWidget {
    Q_OBJECT
public:
    TwoFactorScreen(ProviderContainer& container, TwoFactorPendingState pending, QWidget* parent = nullptr);

    TwoFactorProvider selectedProvider() const { return m_selected; }
    void selectProvider(TwoFactorProvider provider);
    // One chip per offered method when at least two are offered, else none.
    QList<QPushButton*> methodChips() const;
    TwoStepMethodRow* methodRow() const { return m_methodRow; }
    LabeledField* codeField() const { return m_code; }
    // The code, remember box and verify button are hidden for WebAuthn.
    bool codeFormShown() const;
    QCheckBox* rememberBox() const { return m_remember; }
    QPushButton* verifyButton() const { return m_verify; }
    QToolButton* backButton() const { return m_back; }

    void submit();
    void cancel();

private:
    void applySelection();
    void filterCode(const QString& text);
    void onSessionChanged();

    ProviderContainer& m_container;
    std::shared_ptr<AuthNotifier> m_auth;
    TwoFactorPendingState m_pending;
    TwoFactorProvider m_selected;
    QToolButton* m_back;
    QLabel* m_methodLabel;
    QWidget* m_chipRow;
    std::vector<std::pair<TwoFactorProvider, QPushButton*>> m_chips;
    TwoStepMethodRow* m_methodRow;
    QWidget* m_codeForm;
    LabeledField* m_code;
    QCheckBox* m_remember;
    QPushButton* m_verify;
    bool m_wasError = false;
};

} // namespace kelvory
