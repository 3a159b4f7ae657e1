#pragma once

#include "account/secrets/secrets_state.h"
#include "platform/provider_container.h"

#include <QFrame>
#include <QWidget>

class QLabel;
class QToolButton;

namespace kelvory {

class CardMenuButton;

// One secret: its key, the value masked until revealed (copy works either way), the note,
// and the edit and delete entries. Starts hidden.
class SecretTile : public QFrame {
    Q_OBJECT
public:
    SecretTile(ProviderContainer& container, const SecretItem& secret, QWidget* parent = nullptr);
    const SecretItem& secret() const { return m_secret; }
    bool isRevealed() const { return m_revealed; }
    CardMenuButton* menu() const { return m_menu; }

signals:
    void menuChosen(const QString& value, const SecretItem& secret);

private:
    void setRevealed(bool revealed);
    void copyValue();

    ProviderContainer& m_container;
    SecretItem m_secret;
    bool m_revealed = false;
    QToolButton* m_reveal;
    QToolButton* m_copy;
    QLabel* m_value;
    CardMenuButton* m_menu;
};

} // namespace kelvory
