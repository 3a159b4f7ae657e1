/*
 * Holds the events of one page with the localizer that words them, and serves the fields of an
 * event under separate roles for a delegate to paint.
 */
#pragma once

#include "account/audit_log.h"
#include "kit/icons.h"
#include "platform/provider_container.h"

#include <QAbstractListModel>

#include <memory>

namespace kelvory {

class AppLocalizations;

// The events of one page, as list rows.
class AuditEventModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Starts past Qt::UserRole so that these roles do not collide with Qt's own.
    enum Role { actionRole = Qt::UserRole + 1, titleRole, timeRole, targetRole, detailRole };
    using QAbstractListModel::QAbstractListModel;
    void setEvents(QList<AuditEvent> events, std::shared_ptr<const AppLocalizations> l10n);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<AuditEvent> m_events;
    std::shared_ptr<const AppLocalizations> m_l10n;
};

} // namespace kelvory
