#pragma once

#include "core/vault_item.h"
#include "kit/kit_chip.h"

namespace kelvory {

// The type's singular name in a chip, re-applied when the language changes.
class ItemTypeChip : public KitChip {
    Q_OBJECT
public:
    explicit ItemTypeChip(QWidget* parent = nullptr);
    void setType(CipherType type);
    CipherType type() const { return m_type; }

private:
    void relabel();

    CipherType m_type = CipherType::login;
};

} // namespace kelvory
