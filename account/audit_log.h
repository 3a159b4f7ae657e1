#pragma once

#include "core/secure_storage_views.h"
#include "platform/date_time.h"
#include "platform/failure.h"
#include "platform/provider_container.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

class ApiClientHolder;

// One audit event as the server wrote it.
struct AuditEvent {
    QString action; // the event type; empty when the server gave none
    std::optional<QString> targetId;
    std::optional<QString> detail;
    DateTime timestamp; // local time
    bool operator==(const AuditEvent&) const = default;
};

inline constexpr int kAuditPageSize = 50;

// One page of the event log, as fetched; the filter that produced it travels with it.
struct AuditLogPage {
    QList<AuditEvent> items; // in the server's order
    int totalCount = 0;
    int page = 1;
    int pageSize = kAuditPageSize;
    std::optional<QString> action; // none: every type
    bool operator==(const AuditLogPage&) const = default;
};

// 1 for an empty log; a page size of 0 or less counts as one event per page.
int auditPageCount(const AuditLogPage& page);
bool auditHasNextPage(const AuditLogPage& page);

// The event types the filter offers, in its order.
const QStringList& knownAuditActions();

// What the event log shows: the last page loaded stays beside a load in flight or a failure.
struct AuditLogState {
    bool loading = true;
    std::optional<AuditLogPage> page;
    std::optional<Failure> error;
};

// Pages through the server's audit events (GET "/api/audit"). Every change fetches a whole
// page again; nothing is sorted, merged or kept beyond the last page.
class AuditLogNotifier : public QObject {
    Q_OBJECT
public:
    AuditLogNotifier(std::shared_ptr<ApiClientHolder> api, std::shared_ptr<const SessionSecrets> storage);

    const AuditLogState& state() const { return m_state; }

    // Without a stored token: the empty first page, with nothing sent. Failures of the
    // request and replies of the wrong shape are thrown.
    QCoro::Task<AuditLogPage> fetchAuditPage(std::optional<QString> action, int page, int pageSize) const;

    QCoro::Task<> refresh();
    QCoro::Task<> goToPage(int page);
    QCoro::Task<> nextPage();
    QCoro::Task<> previousPage();
    QCoro::Task<> setActionFilter(std::optional<QString> action);

signals:
    void changed();

private:
    QCoro::Task<> load(std::optional<QString> action, int page, int pageSize);

    std::shared_ptr<ApiClientHolder> m_api;
    std::shared_ptr<const SessionSecrets> m_storage;
    AuditLogState m_state;
};

// Loads the first page, every type, when first read.
extern const Provider<AuditLogNotifier> auditLogProvider;

} // namespace kelvory
