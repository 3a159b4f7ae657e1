/*
 * Declares the detail section for an item's SSH key, which keeps its own reveal flag apart from
 * the revealed keys passed to render.
 */
#pragma once

#include "shell/item/item_detail_sections.h"

#include <QCoroTask>

#include <optional>

class QVBoxLayout;

namespace kelvory {

class SshKeyDetailSection : public TypeSection {
    Q_OBJECT
public:
    explicit SshKeyDetailSection(DetailActions actions, QWidget* parent = nullptr);
    void render(const VaultItem& item, const QSet<QString>& revealedKeys) override;
    void resetReveal() override;
    bool privateKeyRevealed() const { return m_revealed; }

private:
    QCoro::Task<> toggle();
    void rebuild();

    DetailActions m_actions;
    QVBoxLayout* m_rows;
    std::optional<ItemSshKey> m_key;
    // Starts false, so a new section begins with the key hidden.
    bool m_revealed = false;
};

} // namespace kelvory
