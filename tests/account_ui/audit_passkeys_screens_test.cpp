// The event log page and the passkeys tile on the offscreen platform, over the fake server
// and the real services.
#include "tests/account_ui/account_screen_fixture.h"

#include "account/ui/audit_event_model.h"
#include "account/ui/audit_log_screen.h"
#include "account/ui/passkeys_tile.h"

#include "account/passkeys.h"
#include "account/passkeys_availability.h"

#include "kit/theme.h"
#include "l10n/app_localizations.h"

#include <QComboBox>
#include <QListView>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// Checks the event log page, the style and label rules for its actions, its time text and the
// passkeys tile. Events or passkeys are put on the fake server first, because a widget asks for
// them once it is shown; the tests then wait for the provider's load to end and read the widgets.
// Paging and filtering are judged by the position label and by the query of the latest request.
// The tile is tested shown and hidden, since a hidden one must send no request.
class AuditScreen : public AccountScreenTest {
protected:
    // Spreads types and optional fields over the events by their number. Event 1 has neither
    // target nor detail, 2 only a target, 3 only a detail and 6 both, so the list gets every mix
    // of row. The type is types[i % 4], so event 4 is the first "auth.login".
    void addEvents(int n) {
        const char* types[] = {"auth.login", "vault.cipher.update", "send.delete", "auth.login.failed"};
        for (int i = 1; i <= n; ++i) {
            nlohmann::json e = {{"id", "e" + std::to_string(i)},
                                {"action", types[i % 4]},
                                {"timestamp", "2026-03-05T09:07:00Z"}};
            if (i % 2 == 0) {
                e["targetId"] = "cipher-" + std::to_string(i);
            }
            if (i % 3 == 0) {
                e["detail"] = "Changed from the desktop app on a machine with a rather long host name "
                              "that takes more than one line to show in full, and then some more";
            }
            w->account->addAuditEvent(e);
        }
    }
    // Events have to be added before this call, as the page loads when it opens. The last settle()
    // lets the page draw the loaded state after the provider has left loading.
    AuditLogScreen* openLog() {
        auto* page = qobject_cast<AuditLogScreen*>(open(AuditLogRoute{}));
        EXPECT_NE(page, nullptr);
        eventually([&] { return !w->c().read(auditLogProvider)->state().loading; }, 5000);
        settle();
        return page;
    }
    QString position(QWidget* page) { return find<QLabel>(page, "auditPagePosition")->text(); }
    // Reads the most recent request, so at least one must have been sent. A missing parameter also
    // gives an empty string, which is why the test for no filter asks hasQueryItem instead.
    QString lastAction() {
        return QUrlQuery(w->requestsTo("GET", "/api/audit").back().query).queryItemValue("action");
    }
};

} // namespace

TEST(AuditStyles, RulesAndLabels) {
    struct Case {
        const char* action;
        uint glyph;
        // No value means the action has no colour of its own.
        std::optional<QColor> color;
        const char* label;
    };
    // Styles also cover actions without a label: "auth.login.failed" looks like "auth.login", yet
    // its label is the raw action. Close names must not be mixed up: "restore_snapshot" has
    // another icon than "restore", and "bulk_softdelete" gets the neutral style although
    // "softdelete" has a colour. Unknown and empty actions fall back to the neutral icon and their
    // own text.
    const Case cases[] = {
        {"auth.login", 0xea77, QColor(0x4C, 0xAF, 0x50), "Sign in"},
        {"auth.login.failed", 0xea77, QColor(0x4C, 0xAF, 0x50), "auth.login.failed"},
        {"send.create", 0xe148, QColor(0x4C, 0xAF, 0x50), "Send created"},
        {"send.delete", 0xe92e, QColor(0xF4, 0x43, 0x36), "Send deleted"},
        {"vault.cipher.bulk_delete", 0xe92b, QColor(0xF4, 0x43, 0x36), "Items deleted (bulk)"},
        {"vault.cipher.bulk_softdelete", 0xef6e, std::nullopt, "Items moved to trash (bulk)"},
        {"vault.cipher.softdelete", 0xe16c, QColor(0xFF, 0x98, 0x00), "Item moved to trash"},
        {"vault.cipher.restore_snapshot", 0xf17d, QColor(0x9C, 0x27, 0xB0), "Snapshot restored"},
        {"vault.cipher.restore", 0xe8b3, QColor(0x9C, 0x27, 0xB0), "Item restored"},
        {"send.other", 0xe163, QColor(0x3F, 0x51, 0xB5), "send.other"},
        {"org.invite", 0xef6e, std::nullopt, "org.invite"},
        {"", 0xef6e, std::nullopt, ""},
    };
    // A fixed English locale keeps the expected labels independent of the machine's language.
    const auto l = lookupAppLocalizations(QLocale(QStringLiteral("en")));
    for (const Case& c : cases) {
        const AuditActionStyle s = auditActionStyle(c.action);
        EXPECT_EQ(uint(s.icon.codePoint), c.glyph) << c.action;
        EXPECT_EQ(s.color, c.color) << c.action;
        EXPECT_EQ(auditActionLabel(*l, c.action), c.label) << c.action;
    }
}

TEST_F(AuditScreen, PagesAndFiltersThroughTheEvents) {
    // With 50 rows to a page, 101 events make pages of 50, 50 and 1, the smallest count that gives
    // a middle page and a third one.
    addEvents(101);
    AuditLogScreen* page = openLog();
    EXPECT_EQ(position(page), "Page 1/3 · 101 entries");
    EXPECT_EQ(find<QListView>(page, "auditList")->model()->rowCount(), 50);
    EXPECT_FALSE(find<QToolButton>(page, "previousPageButton")->isEnabled());
    EXPECT_TRUE(find<QToolButton>(page, "nextPageButton")->isEnabled());
    screenshots(page, "audit_log");

    QTest::mouseClick(find<QToolButton>(page, "nextPageButton"), Qt::LeftButton);
    // Each page comes from a new request, so the test waits for the label before it clicks again.
    eventually([&] { return position(page) == "Page 2/3 · 101 entries"; }, 5000);
    QTest::mouseClick(find<QToolButton>(page, "nextPageButton"), Qt::LeftButton);
    eventually([&] { return position(page) == "Page 3/3 · 101 entries"; }, 5000);
    EXPECT_FALSE(find<QToolButton>(page, "nextPageButton")->isEnabled());
    EXPECT_TRUE(find<QToolButton>(page, "previousPageButton")->isEnabled());

    // The filter lists every known type after "All actions", never an unknown one.
    auto* filter = find<QComboBox>(page, "auditFilter");
    // The "All actions" entry plus 17 known types.
    ASSERT_EQ(filter->count(), 18);
    EXPECT_EQ(filter->itemText(0), "All actions");
    // The log does contain this action, so its absence shows that the choices come from the known
    // types and not from the loaded events.
    EXPECT_EQ(filter->findData("auth.login.failed"), -1);
    const int login = filter->findData("auth.login");
    filter->setCurrentIndex(login);
    // Qt emits activated only for a choice by the user, not for setCurrentIndex, so the test emits
    // it to start the reload.
    emit filter->activated(login);
    // Page 3 was showing, so the filter must also return to the first page. Of the 101 events 25
    // are "auth.login" (numbers 4, 8 and so on up to 100), which fit on one page.
    eventually([&] { return position(page).startsWith("Page 1/1"); }, 5000);
    EXPECT_EQ(lastAction(), "auth.login");
    // The reload must not reset the chosen entry.
    EXPECT_EQ(filter->currentIndex(), login);
    filter->setCurrentIndex(0);
    emit filter->activated(0);
    eventually([&] { return position(page) == "Page 1/3 · 101 entries"; }, 5000);
    // For all actions the parameter is left out entirely rather than sent empty.
    EXPECT_FALSE(QUrlQuery(w->requestsTo("GET", "/api/audit").back().query).hasQueryItem("action"));
}

TEST_F(AuditScreen, EmptyLogFailureAndRetry) {
    AuditLogScreen* page = openLog();
    EXPECT_TRUE(find<QLabel>(page, "auditEmpty")->isVisible());
    EXPECT_EQ(find<QLabel>(page, "auditEmpty")->text(), "No audit log entries.");
    // An empty log still counts as one page, so the label never reads 1/0.
    EXPECT_EQ(position(page), "Page 1/1 · 0 entries");
    screenshots(page, "audit_log_empty");

    // Set after the first load has succeeded, so the refresh is the request that fails.
    w->account->answer("GET", "/api/audit", FakeReply::json(500, {{"message", "down"}}));
    QTest::mouseClick(find<QToolButton>(page, "refreshAuditButton"), Qt::LeftButton);
    eventually([&] { return find<QLabel>(page, "auditError")->isVisible(); }, 5000);
    // Only the fixed beginning is compared, because the error detail follows it.
    EXPECT_TRUE(find<QLabel>(page, "auditError")->text().startsWith("Could not load the audit log: "));
    EXPECT_FALSE(find<QComboBox>(page, "auditFilter")->isVisible());
    screenshots(page, "audit_log_error");
}

TEST_F(AuditScreen, TheTimeIsShownInLocalTime) {
    const QDateTime utc(QDate(2026, 3, 5), QTime(9, 7, 0), Qt::UTC);
    // Converted with the machine's own zone, so the test holds wherever it runs: at UTC+1 both
    // sides give 10:07:00.
    const QString local = utc.toLocalTime().toString("HH:mm:ss");
    EXPECT_TRUE(auditTimestampText(DateTime::utcFromFields(2026, 3, 5, 9, 7), "en").endsWith(local));
    // The order and form of a German date are left open; only the year is checked.
    EXPECT_TRUE(auditTimestampText(DateTime::utcFromFields(2026, 3, 5, 9, 7), "de").contains("2026"));
}

namespace {

class PasskeysTileTest : public AccountScreenTest {
protected:
    PasskeysTile* showTile(bool shown = true) {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        auto* tile = new PasskeysTile(w->c(), page);
        layout->addWidget(tile);
        layout->addStretch(1);
        // Hidden before the page is pushed. Qt keeps an explicitly hidden child hidden when its
        // parent is shown, so the tile never becomes visible.
        if (!shown) {
            tile->hide();
        }
        navigator->push(page);
        settle();
        return tile;
    }
};

} // namespace

TEST_F(PasskeysTileTest, ShowsWhenOfferedAndHighlightsAnAccountWithPasskeys) {
    w->account->addPasskey({{"id", "c1"}, {"name", "Key"}, {"createdAt", "2026-01-01T00:00:00Z"}});
    PasskeysTile* tile = showTile();
    // Waits for both states together, as being offered does not yet mean that the list has
    // arrived.
    eventually([&] { return tile->isOffered() && tile->isHighlighted(); }, 5000);
    EXPECT_EQ(find<QLabel>(tile, "passkeysSubtitle")->text(), "Passkeys are not available on this platform.");
    // With passkeys unavailable on this platform, the card must not be a stop for the keyboard.
    EXPECT_EQ(find<QFrame>(tile, "passkeysCard")->focusPolicy(), Qt::NoFocus);
    screenshots(tile->window(), "passkeys_tile");
}

TEST_F(PasskeysTileTest, AnEmptyListLeavesTheFingerprintMuted) {
    // An empty list: offered, muted.
    PasskeysTile* tile = showTile();
    eventually([&] { return tile->isOffered(); }, 5000);
    // A tile is also not highlighted before the list is loaded, so the check below proves
    // something only once the load has ended.
    eventually([&] { return !w->c().read(passkeyListProvider)->state().loading; }, 5000);
    EXPECT_FALSE(tile->isHighlighted());
}

TEST_F(PasskeysTileTest, AServerWithoutPasskeysShowsNothingAndAHiddenTileAsksNothing) {
    PasskeysTile* hidden = showTile(false);
    settle();
    // Checked before the second tile is built, since that one does send this request.
    EXPECT_TRUE(w->requestsTo("GET", "/api/webauthn/credentials").empty());
    EXPECT_FALSE(hidden->isOffered());

    // The hidden tile has asked nothing, so this 404 is the first answer the availability check
    // gets.
    w->account->answer("GET", "/api/webauthn/credentials", FakeReply::json(404, {{"message", "Not found"}}));
    PasskeysTile* tile = showTile();
    // isOffered() is false before the answer too, so the test waits for the check to end first.
    eventually([&] { return !w->c().read(passkeysAvailableProvider)->state().loading; }, 5000);
    settle();
    EXPECT_FALSE(tile->isOffered());
    EXPECT_FALSE(find<QWidget>(tile, "passkeysHeader")->isVisible());
}
