/*
 * Fetches the account's audit events one page at a time and holds the last page for display. The
 * public moves (refresh, page change, filter change) work out a filter, a page number and a page
 * size from the page held, then pass them to load, the one place that changes the state. load
 * awaits fetchAuditPage, which sends the request and turns the reply into a page without touching
 * the state. Each load emits changed when it begins and again when it has a page or a failure.
 */
#include "account/audit_log.h"

#include "account/account_requests.h"

#include "core/secure_storage.h"
#include "platform/app_error.h"
#include "platform/json_reader.h"
#include "platform/run_for.h"
#include "session/server/http_clients.h"

#include <limits>

namespace kelvory {

namespace {

constexpr JsonReader kAuditRead("audit_reply_invalid");
// The limits are kept in 64 bits to match the values readCount compares and narrows.
constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
constexpr std::int64_t kIntMin = std::numeric_limits<int>::min();

AuditEvent readAuditEvent(const nlohmann::json& element) {
    const nlohmann::json& o = kAuditRead.object(element, "items");
    kAuditRead.optText(o, "id"); // read for its type only
    AuditEvent e;
    e.action = kAuditRead.optText(o, "action").value_or(QString());
    e.targetId = kAuditRead.optText(o, "targetId");
    e.detail = kAuditRead.optText(o, "detail");
    const std::optional<QString> stamp = kAuditRead.optText(o, "timestamp");
    const std::optional<DateTime> parsed = stamp ? DateTime::parseIso8601(*stamp) : std::nullopt;
    // A missing stamp and an unreadable one both end here. The exception leaves the loop in
    // fetchAuditPage, so one such event fails the whole page instead of being dropped from it.
    if (!parsed) {
        throw AppError(QStringLiteral("audit_reply_invalid"),
                       QStringLiteral("timestamp is missing or not a date"));
    }
    e.timestamp = parsed->toLocal();
    return e;
}

int readCount(const nlohmann::json& data, const char* key, int fallback) {
    // The bounds passed are int's own, so that the cast below has room for the value; an absent
    // count takes the caller's fallback.
    const std::optional<std::int64_t> v =
        kAuditRead.optTruncated(JsonReader::member(data, key), key, kIntMin, kIntMax);
    return v ? static_cast<int>(*v) : fallback;
}

} // namespace

int auditPageCount(const AuditLogPage& page) {
    if (page.totalCount <= 0) {
        return 1;
    }
    // A size below 1 would divide by zero or give a negative count, so it is raised to 1.
    const std::int64_t size = std::max(page.pageSize, 1);
    // Rounds up: 101 events at 50 a page give (101 + 49) / 50 = 3 pages, while 100 give 149 / 50 =
    // 2. The sum is made in 64 bits because a total near int's maximum would overflow once the
    // size is added.
    return static_cast<int>((static_cast<std::int64_t>(page.totalCount) + size - 1) / size);
}

bool auditHasNextPage(const AuditLogPage& page) {
    return page.page < auditPageCount(page);
}

const QStringList& knownAuditActions() {
    // Built on the first call and kept, so the reference handed out stays valid after the call
    // returns.
    static const QStringList actions{
        QStringLiteral("auth.login"),
        QStringLiteral("auth.logout"),
        QStringLiteral("auth.register"),
        QStringLiteral("vault.sync"),
        QStringLiteral("vault.cipher.create"),
        QStringLiteral("vault.cipher.update"),
        QStringLiteral("vault.cipher.delete"),
        QStringLiteral("vault.cipher.softdelete"),
        QStringLiteral("vault.cipher.restore"),
        QStringLiteral("vault.cipher.restore_snapshot"),
        QStringLiteral("vault.cipher.bulk_softdelete"),
        QStringLiteral("vault.cipher.bulk_delete"),
        QStringLiteral("vault.folder.create"),
        QStringLiteral("vault.folder.delete"),
        QStringLiteral("vault.collection.delete"),
        QStringLiteral("send.create"),
        QStringLiteral("send.delete"),
    };
    return actions;
}

AuditLogNotifier::AuditLogNotifier(std::shared_ptr<ApiClientHolder> api,
                                   std::shared_ptr<const SessionSecrets> storage)
    : m_api(std::move(api)), m_storage(std::move(storage)) {}

QCoro::Task<AuditLogPage> AuditLogNotifier::fetchAuditPage(std::optional<QString> action, int page,
                                                           int pageSize) const {
    // The coroutine takes its own shares of both members: after the first suspension it uses only
    // these and its parameters, never the notifier itself.
    const auto storage = m_storage;
    const auto api = m_api;
    const std::optional<QString> token = co_await storage->readAccessToken();
    // The token is checked here and not through loadAuthOptions, which would throw
    // "not_authenticated"; this way a missing token gives an empty log and no error.
    if (!token) {
        co_return AuditLogPage{};
    }
    HttpHeaders headers;
    headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
    HttpRequest request =
        accountRequest(QStringLiteral("GET"), QStringLiteral("/api/audit"), std::move(headers));
    request.query = {{QStringLiteral("page"), QString::number(page)},
                     {QStringLiteral("pageSize"), QString::number(pageSize)}};
    // An empty filter is left out of the query just like an absent one.
    if (action && !action->isEmpty()) {
        request.query.emplace_back(QStringLiteral("action"), *action);
    }
    const std::optional<nlohmann::json> reply = co_await sendForJson(api->client(), std::move(request));
    AuditLogPage result;
    // The values asked for are filled in first, so that a reply without usable data still yields a
    // page that knows its number, size and filter.
    result.page = page;
    result.pageSize = pageSize;
    result.action = action;
    const nlohmann::json* data = reply && reply->is_object() ? JsonReader::member(*reply, "data") : nullptr;
    const nlohmann::json* success =
        reply && reply->is_object() ? JsonReader::member(*reply, "success") : nullptr;
    // Only a JSON true under "success" passes; a text "true" or a number does not. A reply refused
    // here gives an empty page, not a failure.
    if (!success || *success != true || !data) {
        co_return result;
    }
    const nlohmann::json& d = kAuditRead.object(*data, "data");
    if (const nlohmann::json* items = kAuditRead.optArray(d, "items")) {
        for (const nlohmann::json& element : *items) {
            result.items << readAuditEvent(element);
        }
    }
    // Without a total, the events received stand in for it: 30 events at 50 a page then make a log
    // of one page.
    result.totalCount = readCount(d, "totalCount", static_cast<int>(result.items.size()));
    // The server's page number wins over the one asked for, and nextPage and previousPage count on
    // from it.
    result.page = readCount(d, "page", page);
    result.pageSize = readCount(d, "pageSize", pageSize);
    // No page holds fewer than one event: such a size would go out again with the next
    // request, so the size asked for stays.
    if (result.pageSize < 1) {
        result.pageSize = pageSize;
    }
    co_return result;
}

QCoro::Task<> AuditLogNotifier::load(std::optional<QString> action, int page, int pageSize) {
    const Steps step(this);
    m_state.loading = true;
    m_state.error.reset();
    emit changed();
    std::optional<AuditLogPage> fetched;
    std::optional<Failure> failure;
    try {
        fetched = co_await step(fetchAuditPage(std::move(action), page, pageSize));
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        failure = currentFailure();
    }
    m_state.loading = false;
    if (fetched) {
        m_state.page = std::move(fetched);
    } else {
        m_state.error = failure;
    }
    emit changed();
}

QCoro::Task<> AuditLogNotifier::refresh() {
    const auto& p = m_state.page;
    // load takes its arguments by value, so the held page can be replaced later without disturbing
    // the request that was built from it.
    return load(p ? p->action : std::nullopt, p ? p->page : 1, p ? p->pageSize : kAuditPageSize);
}

QCoro::Task<> AuditLogNotifier::goToPage(int page) {
    // Only the lower end is checked here; the check against the last page is in nextPage.
    if (page < 1) {
        co_return;
    }
    const auto& p = m_state.page;
    co_await load(p ? p->action : std::nullopt, page, p ? p->pageSize : kAuditPageSize);
}

QCoro::Task<> AuditLogNotifier::nextPage() {
    if (!m_state.page || !auditHasNextPage(*m_state.page)) {
        co_return;
    }
    co_await goToPage(m_state.page->page + 1);
}

QCoro::Task<> AuditLogNotifier::previousPage() {
    if (!m_state.page || m_state.page->page <= 1) {
        co_return;
    }
    co_await goToPage(m_state.page->page - 1);
}

QCoro::Task<> AuditLogNotifier::setActionFilter(std::optional<QString> action) {
    const auto& p = m_state.page;
    // Starts again at page 1, since the old page number counted through a different selection; the
    // page size is kept.
    return load(std::move(action), 1, p ? p->pageSize : kAuditPageSize);
}

const Provider<AuditLogNotifier> auditLogProvider{
    "auditLogProvider", [](ProviderContainer& c) {
        auto n = std::make_shared<AuditLogNotifier>(c.read(ApiClientProvider), c.read(SecureStorageProvider));
        // No page is held yet, so refresh falls back to its defaults.
        runFor(n.get(), n->refresh(), QStringLiteral("AuditLog"));
        return n;
    }};

} // namespace kelvory
