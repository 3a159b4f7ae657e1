// The event log over the fake server: the requests of each paging and filter operation, the
// page arithmetic, the event records, and what a reply of another shape gives.
#include "tests/account/account_world.h"
#include "tests/support/eventually.h"
#include "tests/support/failures.h"

#include "account/audit_log.h"

#include <QUrlQuery>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// Gives the tests that start a client world the set-up of PrivateAppDirs; the pure page arithmetic
// below runs without it.
class AuditLog : public PrivateAppDirs {};

// The number goes into the id alone. All events made here carry the same timestamp, so a test that
// expects the newest first relies on the order of adding, not on the time. The optional fields are
// sent as explicit nulls rather than left out.
nlohmann::json auditEvent(int n, const std::string& action) {
    return {{"id", "e" + std::to_string(n)},
            {"action", action},
            {"targetId", nullptr},
            {"detail", nullptr},
            {"timestamp", "2026-03-05T09:07:00Z"}};
}

// Needs at least one recorded request for the log, since back() on an empty list is undefined;
// after clearRequests() something must be fetched first.
QUrlQuery lastQuery(ServicesWorld& w) {
    return QUrlQuery(w.requestsTo("GET", "/api/audit").back().query);
}

// A world with n events, types cycling through login, sync and create.
std::unique_ptr<ServicesWorld> worldWithEvents(int n) {
    // Plain HTTP: no certificate has to be made and no pin is stored.
    auto w = std::make_unique<ServicesWorld>(false);
    const char* types[] = {"auth.login", "vault.sync", "vault.cipher.create"};
    for (int i = 1; i <= n; ++i) {
        // The index starts at 1, so event 1 is a sync, 2 a create and 3 a login. Logins are
        // therefore the multiples of three, and event 101 (101 % 3 = 2) is a create; the expected
        // numbers below depend on this.
        w->account->addAuditEvent(auditEvent(i, types[i % 3]));
    }
    return w;
}

// Reading the provider starts the first fetch, and this waits until it has ended. A failed fetch
// ends loading too, so callers check the page before they dereference it.
std::shared_ptr<AuditLogNotifier> loaded(ServicesWorld& w) {
    auto n = w.c().read(auditLogProvider);
    eventually([&] { return !n->state().loading; }, 5000);
    return n;
}

} // namespace

TEST(AuditPages, PageCountAndNextPage) {
    struct Case {
        int total, size, page, count;
        bool next;
    };
    // The count rounds up and is never below one: 0 events give 1 page, 50 at 50 still 1, 101 at
    // 50 give 3. A next page exists only while the current number is below the count, as with page
    // 5 of 6 for 101 at 20.
    const Case cases[] = {{0, 50, 1, 1, false},  {1, 50, 1, 1, false},  {50, 50, 1, 1, false},
                          {101, 50, 1, 3, true}, {101, 50, 2, 3, true}, {101, 50, 3, 3, false},
                          {101, 20, 5, 6, true}, {5, 0, 1, 5, true}}; // no size: one per page
    for (const Case& c : cases) {
        AuditLogPage p;
        p.totalCount = c.total;
        p.pageSize = c.size;
        p.page = c.page;
        EXPECT_EQ(auditPageCount(p), c.count) << c.total << "/" << c.size;
        EXPECT_EQ(auditHasNextPage(p), c.next) << c.total << "/" << c.size << " p" << c.page;
    }
    // Pins the number of known actions, so adding or removing one has to change this line as well.
    EXPECT_EQ(knownAuditActions().size(), 17);
}

// Each step builds on the page, filter and request count left by the one before, so the order of
// the calls matters.
TEST_F(AuditLog, PagingAndFilteringFetchTheRightPages) {
    auto w = worldWithEvents(101);
    const auto n = loaded(*w);
    const auto first = w->requestsTo("GET", "/api/audit").at(0);
    EXPECT_EQ(first.header("Authorization"), "Bearer " + kAccountToken);
    // The world does store a device identifier, yet the log request must not carry it in this
    // header.
    EXPECT_EQ(first.header("X-Kelvory-Device-Id"), std::nullopt);
    EXPECT_EQ(QUrlQuery(first.query).queryItemValue("page"), "1");
    EXPECT_EQ(QUrlQuery(first.query).queryItemValue("pageSize"), "50");
    // Without a filter the parameter is absent, not sent empty.
    EXPECT_FALSE(QUrlQuery(first.query).hasQueryItem("action"));
    ASSERT_TRUE(n->state().page);
    EXPECT_EQ(n->state().page->items.size(), 50);
    EXPECT_EQ(n->state().page->items.front().action, "vault.cipher.create"); // newest, e101, first
    EXPECT_EQ(auditPageCount(*n->state().page), 3);

    await(n->previousPage()); // nothing before page 1
    // The count stays at the one request of the first load, which shows that the call returned
    // without asking the server.
    EXPECT_EQ(w->requestsTo("GET", "/api/audit").size(), 1u);
    await(n->nextPage());
    await(n->nextPage());
    EXPECT_EQ(n->state().page->page, 3);
    // Pages 1 and 2 hold 100 of the 101 events, which leaves one for page 3.
    EXPECT_EQ(n->state().page->items.size(), 1);
    await(n->nextPage()); // nothing after the last
    // The first load and two steps forward make three; the step past the end added none.
    EXPECT_EQ(w->requestsTo("GET", "/api/audit").size(), 3u);
    // Page numbers start at 1, so 0 is out of range and sends nothing.
    await(n->goToPage(0));
    EXPECT_EQ(w->requestsTo("GET", "/api/audit").size(), 3u);

    // A filter starts again at page 1 and is kept by the following requests.
    await(n->setActionFilter(QStringLiteral("auth.login")));
    EXPECT_EQ(lastQuery(*w).queryItemValue("action"), "auth.login");
    EXPECT_EQ(lastQuery(*w).queryItemValue("page"), "1");
    // The multiples of three up to 101 number 33. The total is that of the filtered events, not of
    // the whole log.
    EXPECT_EQ(n->state().page->totalCount, 33);
    for (const AuditEvent& e : n->state().page->items) {
        EXPECT_EQ(e.action, "auth.login");
    }
    await(n->refresh());
    EXPECT_EQ(lastQuery(*w).queryItemValue("action"), "auth.login");
    await(n->setActionFilter(std::nullopt));
    EXPECT_FALSE(lastQuery(*w).hasQueryItem("action"));

    // The server's page size replaces ours for the count and the next requests.
    w->account->auditPageSize = 20;
    // With the filter gone the total is 101 again, and at 20 per page that makes 6 pages.
    await(n->refresh());
    EXPECT_EQ(n->state().page->pageSize, 20);
    EXPECT_EQ(auditPageCount(*n->state().page), 6);
    await(n->nextPage());
    EXPECT_EQ(lastQuery(*w).queryItemValue("pageSize"), "20");
}

TEST_F(AuditLog, EventsReadAsTheServerWritesThem) {
    ServicesWorld w(false);
    nlohmann::json full = auditEvent(1, "auth.login.failed");
    full["targetId"] = "cipher-1";
    full["detail"] = "from 192.0.2.7";
    nlohmann::json bare = {{"timestamp", "2026-03-05T09:07:00+02:00"}};
    // Added first, so it comes out second: the list starts with the newest entry.
    w.account->addAuditEvent(bare);
    w.account->addAuditEvent(full);
    const auto n = loaded(w);
    ASSERT_TRUE(n->state().page);
    const auto& items = n->state().page->items;
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].action, "auth.login.failed");
    EXPECT_EQ(items[0].targetId, "cipher-1");
    EXPECT_EQ(items[0].detail, "from 192.0.2.7");
    EXPECT_FALSE(items[0].timestamp.isUtc()); // shown in local time
    EXPECT_TRUE(items[0].timestamp.isAtSameMomentAs(DateTime::utcFromFields(2026, 3, 5, 9, 7)));
    // A missing action reads as empty text, whereas a missing target stays absent; only the
    // timestamp is required.
    EXPECT_EQ(items[1].action, "");
    EXPECT_EQ(items[1].targetId, std::nullopt);
    // The offset is applied: 09:07 at +02:00 is 07:07 UTC.
    EXPECT_TRUE(items[1].timestamp.isAtSameMomentAs(DateTime::utcFromFields(2026, 3, 5, 7, 7)));
}

TEST_F(AuditLog, RepliesOfAnotherShape) {
    struct Case {
        const char* what;
        nlohmann::json body;
        const char* error; // nullptr: an empty page keeping the requested page
    };
    // Braces decide the JSON kind here: a list of name and value pairs becomes an object, and one
    // more pair of braces around it makes an array holding that object. Replies without success or
    // without data count as empty, even when they carry items; data of the wrong type is an error.
    const Case cases[] = {
        {"no success", {{"data", {{"items", nlohmann::json::array()}}}}, nullptr},
        {"success false", {{"success", false}, {"data", {{"items", {auditEvent(1, "x")}}}}}, nullptr},
        {"data null", {{"success", true}, {"data", nullptr}}, nullptr},
        {"data a list", {{"success", true}, {"data", nlohmann::json::array()}}, "audit_reply_invalid"},
        {"items an object", {{"success", true}, {"data", {{"items", {{"a", 1}}}}}}, "audit_reply_invalid"},
        {"no timestamp",
         {{"success", true}, {"data", {{"items", {{{"action", "auth.login"}}}}}}},
         "audit_reply_invalid"},
        {"action a number",
         {{"success", true}, {"data", {{"items", {{{"action", 5}, {"timestamp", "2026-01-01T00:00:00Z"}}}}}}},
         "audit_reply_invalid"},
        {"count a text", {{"success", true}, {"data", {{"totalCount", "7"}}}}, "audit_reply_invalid"},
    };
    for (const Case& c : cases) {
        ServicesWorld w(false);
        // The reply has to be in place before the provider is read, because reading it already
        // sends the first request.
        w.account->answer("GET", "/api/audit", FakeReply::json(200, c.body));
        const auto n = w.c().read(auditLogProvider);
        eventually([&] { return !n->state().loading; }, 5000);
        if (c.error) {
            // A failed ASSERT leaves the whole test, so the remaining cases would not run; it
            // guards the dereference on the next line.
            ASSERT_TRUE(n->state().error) << c.what;
            EXPECT_EQ(n->state().error->code, c.error) << c.what;
            continue;
        }
        // Asks for page 4 with a filter, values that differ from the first load's, to show that
        // the empty page takes them from the request.
        const AuditLogPage page = await(n->fetchAuditPage(QStringLiteral("auth.login"), 4, 50));
        EXPECT_TRUE(page.items.isEmpty()) << c.what;
        EXPECT_EQ(page.page, 4) << c.what;
        EXPECT_EQ(page.totalCount, 0) << c.what;
        EXPECT_EQ(page.action, "auth.login") << c.what;
    }

    // Counts that are absent take the items read and the request's own page and size;
    // fractions are cut.
    ServicesWorld w(false);
    // The reply names neither total nor page: the total becomes 1 from the single item, the page
    // stays the requested 2, and 20.9 is cut to 20.
    w.account->answer(
        "GET", "/api/audit",
        FakeReply::json(200, {{"success", true},
                              {"data", {{"items", {auditEvent(1, "vault.sync")}}, {"pageSize", 20.9}}}}));
    const auto n = w.c().read(auditLogProvider);
    const AuditLogPage page = await(n->fetchAuditPage(std::nullopt, 2, 50));
    EXPECT_EQ(page.totalCount, 1);
    EXPECT_EQ(page.page, 2);
    EXPECT_EQ(page.pageSize, 20);

    // A size below one is no size: the one asked for stays, for the count and the next request.
    for (const int size : {0, -5}) {
        w.account->answer(
            "GET", "/api/audit",
            FakeReply::json(
                200,
                {{"success", true},
                 {"data",
                  {{"items", {auditEvent(1, "vault.sync")}}, {"totalCount", 120}, {"pageSize", size}}}}));
        // With 0 or -5 taken over as the size, the page count for 120 events would no longer fit
        // pages of 50.
        EXPECT_EQ(await(n->fetchAuditPage(std::nullopt, 1, 50)).pageSize, 50) << size;
    }
}

TEST_F(AuditLog, FailuresKeepTheLastPageAndWithoutATokenNothingIsSent) {
    auto w = worldWithEvents(3);
    const auto n = loaded(*w);
    // Set only after the first load, so that a good page is there to be kept.
    w->account->answer("GET", "/api/audit", FakeReply::json(500, {{"message", "down"}}));
    await(n->nextPage()); // one page only: nothing to fetch
    await(n->refresh());
    ASSERT_TRUE(n->state().error);
    EXPECT_EQ(n->state().error->code, "bad_response");
    // Error and page stand side by side: a failed refresh still leaves the three events to show.
    ASSERT_TRUE(n->state().page);
    EXPECT_EQ(n->state().page->items.size(), 3);

    w->store().values.remove("access_token");
    // Forgets the earlier requests, so the emptiness check below covers the filter call alone.
    w->server->clearRequests();
    await(n->setActionFilter(QStringLiteral("vault.sync")));
    EXPECT_TRUE(w->requestsTo("GET", "/api/audit").empty());
    // The error of the failed refresh is cleared as well, and the page falls back to a default one
    // instead of keeping the old events.
    EXPECT_FALSE(n->state().error);
    EXPECT_EQ(*n->state().page, AuditLogPage{}); // no filter either
}
