#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QWidget>

namespace kelvory {

// The item's tags as compact chips that do nothing when pressed.
class TagChips : public QWidget {
    Q_OBJECT
public:
    TagChips(const QStringList& tags, QWidget* parent = nullptr);
};

} // namespace kelvory
