// The devices page with QTest input over the fake server: the cards and their actions by
// record, removal and wipe orders through their dialogs, failures, and the wiped page.
#include "tests/account_ui/account_screen_fixture.h"

#include "account/ui/devices_screen.h"
#include "account/ui/remote_wiped_screen.h"

#include "kit/widgets/labels.h"
#include "kit/widgets/page_widgets.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// Drives the devices page with simulated clicks and checks each step on three sides: what the
// cards show, what the fake server received, and what the dialog or message bar says. Tests put
// their records into w->account first, then call openDevices, which stores the opened page in the
// shared page pointer and waits for the first list. From then on card, actions and chip look the
// widgets up afresh, because a finished action may replace the cards. A subclass repeats the wipe
// for a server without TLS, and the last test opens the wiped page through the same fixture.
class DevicesScreenTest : public AccountScreenTest {
protected:
    QWidget* page = nullptr;

    void openDevices() {
        page = open(DevicesRoute{});
        // Either a card or the visible placeholder ends the wait, so an empty list counts as
        // loaded too. The helper returns void because ASSERT_TRUE needs that; a timeout fails the
        // test and leaves just this helper.
        ASSERT_TRUE(
            eventually([&] { return !cards().empty() || seen(find<QWidget>(page, "devicesEmpty")); }));
    }
    std::vector<DeviceCard*> cards() const {
        std::vector<DeviceCard*> out;
        for (DeviceCard* c : page->findChildren<DeviceCard*>()) {
            if (c->parent() != nullptr) {
                out.push_back(c);
            }
        }
        return out;
    }
    // Finds a card by its record id and returns null when no card has it, which is what the
    // removal test waits for. A pointer from here may be stale after the next reload, so the tests
    // ask again after each action.
    DeviceCard* card(const QString& id) const {
        for (DeviceCard* c : cards()) {
            if (c->device().id == id) {
                return c;
            }
        }
        return nullptr;
    }
    // The action buttons a card shows, by name.
    static QStringList actions(DeviceCard* card) {
        // Names come in child order and hidden buttons are listed as well. A comparison therefore
        // fails on a swapped pair, and also on a button the card built but hid.
        QStringList names;
        for (auto* b : card->findChildren<QPushButton*>()) {
            names << b->objectName();
        }
        return names;
    }
    // A missing chip yields an empty string, so a test can state its absence as a plain comparison
    // with "".
    static QString chip(DeviceCard* card, const char* name) {
        auto* c = card->findChild<InfoChip*>(QString::fromLatin1(name));
        return c ? c->label() : QString();
    }
};

nlohmann::json withWipe(nlohmann::json d, bool acknowledged) {
    d["wipeRequestedAt"] = "2026-03-01T10:00:00Z";
    // An open order is written as an explicit JSON null, not as a missing key. With null the card
    // counts the wipe as pending and offers to cancel it; with a time it offers a new wipe.
    d["wipeAcknowledgedAt"] = acknowledged ? nlohmann::json("2026-03-02T10:00:00Z") : nlohmann::json();
    return d;
}

} // namespace

TEST_F(DevicesScreenTest, EachCardOffersWhatItsRecordAllows) {
    // Pins the local zone before the cards are built, so that a seeded 10:00:00Z is expected as
    // "10:00" on any machine that runs the test.
    qputenv("TZ", "UTC");
    // One record for each case: the current device, an open wipe order, an order carried out, an
    // unlisted type number and a missing address.
    w->account->addDevice(deviceRecord("this", kThisDevice.toStdString()));
    w->account->addDevice(withWipe(deviceRecord("lost", "lost-phone", 1), false));
    w->account->addDevice(withWipe(deviceRecord("old", "old-laptop", 10), true));
    // Type 99 has no name on the page: the card is still shown and its kind reads "Unknown".
    w->account->addDevice(withWipe(deviceRecord("self-wiping", "x", 99), false));
    nlohmann::json bare = deviceRecord("web", "browser", 2);
    // The key is erased, not set to null, so this covers a record that lacks the field altogether.
    // The card must come up without an address chip.
    bare.erase("lastIpAddress");
    w->account->addDevice(bare);
    openDevices();
    // Stops the test here if a card is missing, since the lookups below use the result of card()
    // without a null check.
    ASSERT_EQ(cards().size(), 5);
    EXPECT_EQ(find<AppBar>(page, "appBar")->title(), "Devices");

    DeviceCard* self = card("this");
    EXPECT_TRUE(actions(self).isEmpty()) << "the current device has neither wipe nor remove";
    EXPECT_EQ(self->findChild<QLabel*>("thisDeviceChip")->text(), "This device");
    EXPECT_EQ(self->findChild<QLabel*>("deviceKind")->text(), "Windows desktop");
    EXPECT_EQ(chip(self, "lastSeenChip"), "Seen: 2026-03-05 09:07");
    EXPECT_EQ(chip(self, "addressChip"), "192.0.2.7");

    EXPECT_EQ(actions(card("lost")), (QStringList{"cancelWipeButton", "removeDeviceButton"}));
    EXPECT_EQ(chip(card("lost"), "wipePendingChip"), "Wipe requested: 2026-03-01 10:00");
    EXPECT_EQ(actions(card("old")), (QStringList{"wipeDeviceButton", "removeDeviceButton"}))
        << "an order carried out may be given again";
    EXPECT_EQ(chip(card("old"), "wipePendingChip"), "");
    EXPECT_EQ(card("self-wiping")->findChild<QLabel*>("deviceKind")->text(), "Unknown");
    EXPECT_EQ(chip(card("web"), "addressChip"), "");
    qunsetenv("TZ");
    screenshots(page, "devices");
}

TEST_F(DevicesScreenTest, RemovingAndWipingGoThroughTheirDialogs) {
    w->account->addDevice(deviceRecord("this", kThisDevice.toStdString()));
    w->account->addDevice(deviceRecord("phone", "phone-id", 0));
    openDevices();

    // Wipe: the warning names the device; cancel sends nothing, yes orders it.
    QTest::mouseClick(card("phone")->findChild<QPushButton*>("wipeDeviceButton"), Qt::LeftButton);
    QString message;
    ASSERT_TRUE(answerDialog(false, &message));
    EXPECT_TRUE(message.startsWith("Next time it connects, Device phone will fully erase"))
        << message.toStdString();
    EXPECT_FALSE(message.contains("http")) << "over https the order will be carried out";
    EXPECT_TRUE(w->requestsTo("POST", "/api/devices/phone/wipe").empty());
    QTest::mouseClick(card("phone")->findChild<QPushButton*>("wipeDeviceButton"), Qt::LeftButton);
    ASSERT_TRUE(answerDialog(true));
    // Nothing was shown before this point, so the first text to appear belongs to the wipe. The
    // cancel step further down has to wait for its exact text, because this message may still be
    // up then.
    ASSERT_TRUE(eventually([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), "Wipe requested. It will run the next time the device connects.");
    // The card is tested for null first: while the list is being rebuilt there may be a moment
    // without it.
    ASSERT_TRUE(eventually([&] { return card("phone") && card("phone")->device().wipePending(); }));
    EXPECT_EQ(actions(card("phone")), (QStringList{"cancelWipeButton", "removeDeviceButton"}));

    // Cancel wipe: no dialog.
    QTest::mouseClick(card("phone")->findChild<QPushButton*>("cancelWipeButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return snack() == "Wipe cancelled."; }));
    EXPECT_FALSE(card("phone")->device().wipePending());

    // Remove: signed out after a yes; the last card gone shows the placeholder.
    QTest::mouseClick(card("phone")->findChild<QPushButton*>("removeDeviceButton"), Qt::LeftButton);
    ASSERT_TRUE(answerDialog(true, &message));
    EXPECT_EQ(message,
              "Device phone will be signed out and will need to log in again. Local data on the device is "
              "left intact.");
    // The card's absence shows that the page has followed; the next line checks that the server
    // dropped the record as well.
    ASSERT_TRUE(eventually([&] { return card("phone") == nullptr; }));
    EXPECT_FALSE(w->account->hasDevice("phone"));
    // The last device goes when the server answers the list without it.
    w->account->answer("GET", "/api/devices", FakeReply::json(200, {{"data", nlohmann::json::array()}}));
    // The account still holds the record "this". The empty list comes from the reply set just
    // above, and this click is what makes the page fetch it.
    QTest::mouseClick(find<QToolButton>(page, "refreshDevicesButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return seen(find<QWidget>(page, "devicesEmpty")); }));
    EXPECT_EQ(find<QLabel>(page, "devicesEmptyText")->text(), "No devices registered.");
}

// The lost device ignores a wipe order that came over plain http; the confirmation says so
// before the order is sent, and the order can still be sent.
class DevicesScreenOverHttp : public DevicesScreenTest {
protected:
    // The one difference from the base fixture. The wipe dialog must then open with the same
    // sentence as over https and add its warning.
    bool serverOverTls() override { return false; }
};

TEST_F(DevicesScreenOverHttp, TheWipeConfirmationSaysTheLostDeviceWillIgnoreTheOrder) {
    w->account->addDevice(deviceRecord("this", kThisDevice.toStdString()));
    w->account->addDevice(deviceRecord("phone", "phone-id", 0));
    openDevices();
    QTest::mouseClick(card("phone")->findChild<QPushButton*>("wipeDeviceButton"), Qt::LeftButton);
    QString message;
    ASSERT_TRUE(answerDialog(true, &message));
    EXPECT_TRUE(message.startsWith("Next time it connects, Device phone will fully erase"))
        << message.toStdString();
    EXPECT_TRUE(message.contains("This server is reached over plain http")) << message.toStdString();
    EXPECT_TRUE(message.contains("the lost device will ignore this one")) << message.toStdString();
    // The request reaches the server before its answer reaches the page, so the order sent and the
    // card turning pending are waited for separately.
    ASSERT_TRUE(eventually([&] { return !w->requestsTo("POST", "/api/devices/phone/wipe").empty(); }));
    // The order's answer is in before the world goes.
    ASSERT_TRUE(
        eventually([&] { return card("phone") != nullptr && card("phone")->device().wipePending(); }));
}

TEST_F(DevicesScreenTest, FailuresShowWhereTheyHappened) {
    w->account->addDevice(deviceRecord("phone", "phone-id", 0));
    openDevices();
    // The server's own text "down" does not appear in the expected message; the user reads a
    // general sentence with the status code.
    w->account->answer("POST", "/api/devices/phone/wipe", FakeReply::json(500, {{"message", "down"}}));
    QTest::mouseClick(card("phone")->findChild<QPushButton*>("wipeDeviceButton"), Qt::LeftButton);
    ASSERT_TRUE(answerDialog(true));
    ASSERT_TRUE(eventually([&] { return snackBars->isShowing(); }));
    EXPECT_TRUE(snackBars->isError());
    EXPECT_EQ(snack(), "Error: The server could not complete the request (HTTP 500).");
    // A refused order must leave the card as it was, with no pending mark set in advance.
    EXPECT_FALSE(card("phone")->device().wipePending());

    // A load without a token: the error card over the list it had.
    w->store().values.remove("access_token");
    QTest::mouseClick(find<QToolButton>(page, "refreshDevicesButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return seen(find<QLabel>(page, "devicesError")); }));
    EXPECT_EQ(find<QLabel>(page, "devicesError")->text(), "Error: You are not signed in. Sign in again.");
    // The card from the first load is still there beside the error.
    EXPECT_EQ(cards().size(), 1);
}

TEST_F(DevicesScreenTest, TheRefreshWaitsForTheLoadUnderWay) {
    w->account->addDevice(deviceRecord("phone", "phone-id", 0));
    FakeReply slow = FakeReply::json(200, {{"data", {deviceRecord("phone", "phone-id", 0)}}});
    // Holds the answer back for 400 ms, long enough for the checks below to catch the page in its
    // loading state.
    slow.delayMs = 400;
    w->account->answer("GET", "/api/devices", slow);
    // Opened directly and not through openDevices, which would wait for the card and so miss the
    // loading state.
    page = open(DevicesRoute{});
    auto* refresh = find<QToolButton>(page, "refreshDevicesButton");
    ASSERT_TRUE(eventually([&] { return !refresh->isEnabled(); }));
    EXPECT_TRUE(seen(find<QWidget>(page, "devicesLoading")));
    ASSERT_TRUE(eventually([&] { return refresh->isEnabled(); }));
    EXPECT_FALSE(seen(find<QWidget>(page, "devicesLoading")));
    EXPECT_EQ(cards().size(), 1);
}

TEST_F(DevicesScreenTest, TheWipedPageSaysWhatHappenedAndItsButtonEndsTheApp) {
    auto* wiped = open(RemoteWipedRoute{});
    EXPECT_EQ(find<QLabel>(wiped, "remoteWipedTitle")->text(), "Device wiped remotely");
    EXPECT_TRUE(find<QLabel>(wiped, "remoteWipedExplanation")->text().startsWith("This device was marked"));
    screenshots(wiped, "remote_wiped");
    QTest::mouseClick(find<QPushButton>(wiped, "remoteWipedExit"), Qt::LeftButton);
    // The fixture counts exits instead of ending the process, so the test can check that one click
    // asks for exactly one.
    EXPECT_EQ(exits, 1);
}
