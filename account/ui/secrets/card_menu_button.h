#pragma once

#include "account/secrets/secrets_state.h"
#include "kit/icons.h"
#include "l10n/app_localizations.h"
#include "platform/failure.h"

#include <QWidget>

#include <vector>

class QMenu;
class QToolButton;

namespace kelvory {

// A card's menu button: the three dots, a menu of entries each with a value (the action's
// objectName and data) and a label; chosen() gets the value.
class CardMenuButton : public QWidget {
    Q_OBJECT
public:
    explicit CardMenuButton(QWidget* parent = nullptr);
    QToolButton* button() const { return m_button; }
    QMenu* menu() const { return m_menu; }
    // Replaces the entries: (value, label) in order.
    void setEntries(const std::vector<std::pair<QString, QString>>& entries);
    // Chooses an entry as a click on it would (also for tests and keyboard users).
    void choose(const QString& value);

signals:
    void chosen(const QString& value);

private:
    QToolButton* m_button;
    QMenu* m_menu;
};

} // namespace kelvory
