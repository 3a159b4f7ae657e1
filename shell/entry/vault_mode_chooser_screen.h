#pragma once

#include "kit/icons.h"
#include "platform/provider_container.h"

#include <QFrame>
#include <QWidget>

class QLabel;

namespace kelvory {

// A choice drawn as a card: icon square, title over subtitle, chevron. The whole card is the
// target (mouse, Enter or Space); a disabled card takes no input.
class VaultModeOptionCard : public QFrame {
    Q_OBJECT
public:
    VaultModeOptionCard(IconGlyph icon, QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& subtitle);
    QString title() const;

signals:
    void chosen();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    IconGlyph m_glyph;
    QFrame* m_square;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_chevron;
};

// Asks once, on first start, whether the vault lives on a server or only on this computer,
// and stores the answer as "vault_mode"; the home routing then moves on.
class VaultModeChooserScreen : public QWidget {
    Q_OBJECT
public:
    explicit VaultModeChooserScreen(ProviderContainer& container, QWidget* parent = nullptr);

    bool isBusy() const { return m_busy; }
    // Stores "server" or "standalone"; a second choice while the first is stored is ignored.
    void chooseVaultMode(const QString& mode);

private:
    ProviderContainer& m_container;
    bool m_busy = false;
    VaultModeOptionCard* m_server;
    VaultModeOptionCard* m_local;
};

} // namespace kelvory
