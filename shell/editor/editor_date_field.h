#pragma once

#include "core/vault_item.h"
#include "kit/icons.h"
#include "l10n/app_localizations.h"
#include "shell/editor/editor_picker_box.h"
#include "tools/ssh_key_generator.h"

#include <QWidget>

#include <functional>
#include <optional>

class QToolButton;

namespace kelvory {

// The password's expiry: the date or "No expiry"; a click opens the date picker, the clear
// button removes the date.
class EditorDateField : public QWidget {
    Q_OBJECT
public:
    EditorDateField(std::optional<DateTime> value, std::function<void(std::optional<DateTime>)> onChanged,
                    std::function<DateTime()> now, QWidget* parent = nullptr);
    void setValue(std::optional<DateTime> value);
    EditorPickerBox* box() const { return m_box; }
    QToolButton* clearButton() const { return m_clear; }
    void pickExpiryDate();

private:
    void refresh();

    std::optional<DateTime> m_value;
    std::function<void(std::optional<DateTime>)> m_onChanged;
    std::function<DateTime()> m_now;
    EditorPickerBox* m_box;
    QToolButton* m_clear;
};

} // namespace kelvory
