// The rows of the settings and of the sections feature modules place there: `SettingsRow` (the
// icon, title and subtitle that `SettingsTile` and `SwitchTile` share), `SettingsTile` (chevron or
// a progress ring while busy), `SwitchTile`, `settingsRowLabel`.
#pragma once

#include "kit/icons.h"

#include <QFrame>
#include <QString>

class QBoxLayout;
class QLabel;

namespace kelvory {

// A row's plain-text label; a secondary one is muted and in small type.
QLabel* settingsRowLabel(QWidget* parent, const QString& objectName, bool secondary);

// What every row of the settings starts with: a leading icon in the primary colour, the title
// and under it the subtitle; each kind of row adds its end.
class SettingsRow : public QFrame {
    Q_OBJECT
protected:
    // The labels are named "<prefix>Title" and "<prefix>Subtitle".
    SettingsRow(IconGlyph icon, const char* objectName, const char* labelPrefix, QWidget* parent);
    void addTrailing(QWidget* widget);

    QLabel* m_title;
    QLabel* m_subtitle;

private:
    QBoxLayout* m_row;
};

} // namespace kelvory
