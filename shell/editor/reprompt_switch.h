#pragma once

#include "core/vault_item.h"
#include "kit/icons.h"
#include "l10n/app_localizations.h"
#include "tools/ssh_key_generator.h"

#include <QCheckBox>
#include <QWidget>

#include <functional>

namespace kelvory {

// "Require master password" with its explanation and a switch.
class RepromptSwitch : public QWidget {
    Q_OBJECT
public:
    RepromptSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr);
    QCheckBox* toggle() const { return m_switch; }

private:
    QCheckBox* m_switch;
};

} // namespace kelvory
