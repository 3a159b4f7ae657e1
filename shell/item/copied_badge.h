#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QFrame>
#include <QWidget>

class QLabel;

namespace kelvory {

// The green confirmation under the header while a copied value is marked.
class CopiedBadge : public QFrame {
    Q_OBJECT
public:
    explicit CopiedBadge(QWidget* parent = nullptr);
    QString text() const;

private:
    QLabel* m_text;
};

} // namespace kelvory
