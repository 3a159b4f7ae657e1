#pragma once

#include "core/vault_item.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>

class QLabel;

namespace kelvory {

// What the item view hands its sections: its re-prompt gate, its guarded copy with the copied
// mark, its reveal toggle, and the launcher of a login's URI.
struct DetailActions {
    std::function<QCoro::Task<bool>()> gate;
    std::function<void(const QString& value, const QString& key)> copy;
    std::function<void(const QString& key)> toggleReveal;
    std::function<QCoro::Task<>(QString uri)> openUri;
};

// A section caption: the text upper-cased, small, in the secondary colour, letter-spaced.
QLabel* makeSectionLabel(QWidget* parent, const QString& text, const char* objectName = nullptr);
// What a screen reader reads for a value the view shows: the field's name and the value, or
// that it is hidden (never the mask's dots, never the value behind them).
QString spokenValue(const QWidget* w, const QString& field, const QString& value, bool hidden);
// The name of an action on one field ("Copy: Username"), so that three copy buttons differ.
QString fieldAction(const QString& action, const QString& field);

// The section of an item's type; the view calls render with every new copy of its item and
// with its revealed keys. A section keeps its own reveal state across updates.
class TypeSection : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void render(const VaultItem& item, const QSet<QString>& revealedKeys) = 0;
    // Another item is shown: every value the section revealed itself is hidden again.
    virtual void resetReveal() {}
};

} // namespace kelvory
