/*
 * Declares the detail section that shows a card item as rows, rebuilt from the item on each render
 * call.
 */
#pragma once

#include "shell/item/item_detail_sections.h"

class QVBoxLayout;

namespace kelvory {

class CardDetailSection : public TypeSection {
    Q_OBJECT
public:
    explicit CardDetailSection(DetailActions actions, QWidget* parent = nullptr);
    void render(const VaultItem& item, const QSet<QString>& revealedKeys) override;

private:
    DetailActions m_actions;
    QVBoxLayout* m_rows;
};

} // namespace kelvory
