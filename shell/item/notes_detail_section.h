#pragma once

#include "shell/item/item_detail_sections.h"

class QVBoxLayout;

namespace kelvory {

// A secure note's text; nothing for empty notes.
class NotesDetailSection : public TypeSection {
    Q_OBJECT
public:
    explicit NotesDetailSection(QWidget* parent = nullptr);
    void render(const VaultItem& item, const QSet<QString>& revealedKeys) override;

private:
    QVBoxLayout* m_rows;
};

} // namespace kelvory
