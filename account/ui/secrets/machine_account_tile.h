#pragma once

#include "account/secrets/secrets_state.h"
#include "l10n/app_localizations.h"
#include "platform/provider_container.h"

#include <QFrame>
#include <QWidget>

namespace kelvory {

class CardMenuButton;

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

} // namespace kelvory
