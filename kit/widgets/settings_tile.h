#pragma once

#include "kit/widgets/settings_rows.h"

#include <QString>

class QKeyEvent;
class QLabel;
class QMouseEvent;

namespace kelvory {

class ProgressRing;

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

} // namespace kelvory
