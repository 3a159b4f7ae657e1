#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace kelvory {

// Opens an item's URI with the application registered for it and, where the scheme asks for
// it, fills the login's credentials into the launched application 2 s later. A URI of a scheme
// the app does not know is opened only after the user agreed. Outcomes are snack bars over
// context's window; nothing is shown once context is gone.
QCoro::Task<> openUriAndAutofill(QPointer<QWidget> context, ProviderContainer& container, QString url,
                                 std::optional<ItemLogin> login);

// Fills the item's user name and password into the window used last; where that fails, the
// user copies them from the manual dialog.
QCoro::Task<> autofillItem(QPointer<QWidget> context, ProviderContainer& container, VaultItem item);

// The dialog from which the user copies the login's user name and password (nothing for an
// item without a login). Returns at once.
void showManualAutofillDialog(QWidget* context, ProviderContainer& container, const VaultItem& item);

// One value of the manual dialog: its label, the value (12 bullets while obscured), a reveal
// button for a masked value, and a copy button.
class ManualAutofillField : public QWidget {
    Q_OBJECT
public:
    ManualAutofillField(const QString& label, const QString& value, bool masked, std::function<void()> copy,
                        QWidget* parent = nullptr);

    bool isObscured() const { return m_obscured; }
    QString shownText() const;
    QToolButton* revealButton() const { return m_reveal; }
    QToolButton* copyButton() const { return m_copy; }

private:
    void render();

    QString m_value;
    bool m_obscured;
    QLabel* m_text;
    QToolButton* m_reveal = nullptr;
    QToolButton* m_copy;
};

// Asks for the accessibility permission. The fill variant's "Use copy instead" goes on to the
// manual dialog; the launch variant's only closes.
enum class PermissionDialogVariant { launch, fill };

} // namespace kelvory
