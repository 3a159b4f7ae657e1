#pragma once

#include "kit/icons.h"
#include "kit/widgets/settings_tile.h"

#include "platform/provider_container.h"

#include <QDialog>
#include <QFrame>

#include <QCoroTask>

#include <optional>
#include <vector>

class QPushButton;

namespace kelvory {

// The auto-lock row of the standalone vault: timer icon, "Auto-lock" and the current choice
// ("Never" while the setting loads or when the stored minutes are not a choice); a click opens
// the chooser.
class AutoLockTile : public SettingsTile {
    Q_OBJECT
public:
    explicit AutoLockTile(ProviderContainer& container, QWidget* parent = nullptr);
    void openChooser();

private:
    void updateSubtitle();
    ProviderContainer& m_container;
};

// "Auto-lock": the six choices, the current one (when the dialog opened) marked with a check.
// Choosing one stores it, then closes the dialog.
class AutoLockChooser : public QDialog {
    Q_OBJECT
public:
    AutoLockChooser(ProviderContainer& container, std::optional<int> current, QWidget* parent = nullptr);
    const std::vector<QPushButton*>& choiceButtons() const { return m_choices; }

private:
    QCoro::Task<> choose(std::optional<int> minutes);
    ProviderContainer& m_container;
    std::vector<QPushButton*> m_choices;
};

} // namespace kelvory
