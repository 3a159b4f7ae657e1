#pragma once

#include "kit/widgets/settings_rows.h"

#include <QString>

class QCheckBox;
class QMouseEvent;

namespace kelvory {

// A row with a switch at its end: icon, title, subtitle. The row's click flips the switch.
class SwitchTile : public SettingsRow {
    Q_OBJECT
public:
    SwitchTile(IconGlyph icon, const char* objectName, QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& subtitle);
    QCheckBox* toggle() const { return m_switch; }
    // Shows the value without reporting it as the user's change.
    void setValue(bool on);

signals:
    // The user switched it.
    void switched(bool on);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QCheckBox* m_switch;
};

} // namespace kelvory
