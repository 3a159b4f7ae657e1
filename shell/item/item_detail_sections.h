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
