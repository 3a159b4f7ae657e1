#pragma once

#include "account/audit_log.h"
#include "kit/icons.h"
#include "platform/provider_container.h"

#include <QStyledItemDelegate>

namespace kelvory {

// Paints an event as a card: the type's icon on a tinted circle, its label, the time, the
// target and the detail, and the raw type in a small monospace box.
class AuditEventDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace kelvory
