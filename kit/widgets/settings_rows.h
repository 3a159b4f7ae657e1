#pragma once

#include "kit/icons.h"

#include <QFrame>
#include <QString>

class QCheckBox;
class QHBoxLayout;
class QLabel;

namespace kelvory {

class ProgressRing;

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
    QHBoxLayout* m_row;
};

// A row of the settings with an optional subtitle and a chevron, or a progress ring of 20 in
// its place while busy. A click, Enter or Space while it is enabled emits clicked().
class SettingsTile : public SettingsRow {
    Q_OBJECT
public:
    SettingsTile(IconGlyph icon, const char* objectName, QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& subtitle = {});
    QString title() const;
    QString subtitle() const;
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // A row that opens something outside the app shows no chevron.
    void setTrailingVisible(bool visible);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* m_chevron;
    ProgressRing* m_ring;
    bool m_busy = false;
    bool m_trailing = true;
};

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
