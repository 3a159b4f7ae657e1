#pragma once

#include "account/secrets/secrets_state.h"
#include "l10n/app_localizations.h"
#include "platform/provider_container.h"

#include <QDialog>
#include <QWidget>

class QPushButton;

namespace kelvory {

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

} // namespace kelvory
