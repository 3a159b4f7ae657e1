// The account's devices over the fake server: the header sets each request carries, the
// device records as the server writes them, and the notifier's list through removal, wipe
// orders and their cancellation.
#include "tests/account/account_world.h"
#include "tests/support/failures.h"

#include "account/account_requests.h"

using namespace kelvory;
using namespace kelvory::test;

namespace {

// The fixture adds nothing to PrivateAppDirs. Each test that needs a server builds its own
// ServicesWorld, so devices, tokens and recorded requests do not carry over from one test to the
// next.
class Devices : public PrivateAppDirs {};

// Reads the repository out of the world's own container, so its requests go to the fake server and
// its token and identifier come from the secure store that the tests edit.
std::shared_ptr<DevicesRepository> repository(ServicesWorld& w) {
    return w.c().read(DevicesRepositoryProvider);
}

} // namespace

TEST_F(Devices, EachRequestCarriesItsOwnHeaderSet) {
    ServicesWorld w;
    w.account->addDevice(deviceRecord("d1", "other"));
    const auto repo = repository(w);
    await(repo->fetchDevices());
    await(repo->fetchOwnDeviceStatus());
    await(repo->acknowledgeWipe());
    const auto list = w.requestsTo("GET", "/api/devices").at(0);
    EXPECT_EQ(list.header("Authorization"), "Bearer " + kAccountToken);
    EXPECT_EQ(list.header("X-Kelvory-Device-Id"), kThisDevice);
    EXPECT_EQ(list.header("Content-Type"), "application/json");
    // The braces copy both requests into a list that lives as long as the loop, so `own` stays
    // valid although the results of requestsTo() are temporaries.
    for (const auto& own : {w.requestsTo("GET", "/api/devices/me/status").at(0),
                            w.requestsTo("POST", "/api/devices/me/wipe-ack").at(0)}) {
        // nullopt means that the header is absent, which differs from a header sent with an empty
        // value.
        EXPECT_EQ(own.header("Authorization"), std::nullopt) << own.path.toStdString();
        EXPECT_EQ(own.header("X-Kelvory-Device-Id"), kThisDevice);
        EXPECT_EQ(own.header("Content-Type"), "application/json");
    }

    // Without an identifier the own-device requests go with the content type alone, and the
    // list with the token alone; a token replaced meanwhile is the one the next request uses.
    w.store().values.remove("device_identifier");
    // The store is changed directly and the repository is not told. The new value can only show up
    // in the next request if the token is read again for each one.
    w.store().values.insert("access_token", "replaced");
    // Without this, at(0) below would still find the requests sent with the first token.
    w.server->clearRequests();
    // The fake server refuses the unknown token, but it has recorded the request by then, so its
    // headers can still be checked below.
    EXPECT_EQ(appErrorOf([&] { await(repo->fetchDevices()); }).code(), "bad_response"); // 401
    await(repo->fetchOwnDeviceStatus());
    EXPECT_EQ(w.requestsTo("GET", "/api/devices").at(0).header("Authorization"), "Bearer replaced");
    EXPECT_EQ(w.requestsTo("GET", "/api/devices").at(0).header("X-Kelvory-Device-Id"), std::nullopt);
    EXPECT_EQ(w.requestsTo("GET", "/api/devices/me/status").at(0).header("X-Kelvory-Device-Id"),
              std::nullopt);
}

TEST_F(Devices, WithoutATokenNothingReachesTheNetwork) {
    ServicesWorld w;
    w.store().values.remove("access_token");
    const auto repo = repository(w);
    // The own-device calls are left out because they carry no token, as the test above shows. Each
    // entry wraps its call in a plain function so that one loop can await them all.
    const std::vector<std::function<void()>> calls = {
        [&] { await(repo->fetchDevices()); },
        [&] { await(repo->deleteDevice("d1")); },
        [&] { await(repo->requestDeviceWipe("d1")); },
        [&] { await(repo->cancelDeviceWipe("d1")); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(appErrorOf(call).code(), "not_authenticated");
    }
    // Checked after all four calls, so a single request from any of them fails the test.
    EXPECT_TRUE(w.server->requests().empty());
}

TEST_F(Devices, RecordsReadAsTheServerWritesThem) {
    struct Case {
        const char* what;
        nlohmann::json patch;
        DeviceType type;
    };
    // Each patch is applied as a JSON merge patch, in which null deletes the key. "no type"
    // therefore has no type at all, and the last case is left with "Type" alone. 15 is known while
    // 13 and 14 are not, so an upper bound alone cannot tell known numbers from unknown ones.
    const Case cases[] = {
        {"no type", {{"type", nullptr}}, DeviceType::unknown},
        {"13", {{"type", 13}}, DeviceType::unknown},
        {"14", {{"type", 14}}, DeviceType::unknown},
        {"15", {{"type", 15}}, DeviceType::edgeExtension},
        {"-1", {{"type", -1}}, DeviceType::unknown},
        {"capitalised keys", {{"type", nullptr}, {"Type", 10}}, DeviceType::linuxDesktop},
    };
    for (const Case& c : cases) {
        nlohmann::json record = deviceRecord("d", "x");
        record.merge_patch(c.patch);
        EXPECT_EQ(readDeviceInfo(record).type, c.type) << c.what;
    }
    EXPECT_EQ(deviceTypeLabel(DeviceType::edgeExtension), "Edge extension");
    EXPECT_EQ(deviceTypeText(DeviceType::macOsDesktop), "DeviceType.macOsDesktop");

    // The smallest record that still reads: the three required fields, here with capitalised keys.
    // What is missing falls back to the epoch, false or no value instead of failing.
    nlohmann::json bare = {{"Id", "d"}, {"Name", "N"}, {"DeviceIdentifier", "x"}};
    const DeviceInfo d = readDeviceInfo(bare);
    EXPECT_EQ(d.lastSeenAt.microsSinceEpoch(), 0);
    EXPECT_FALSE(d.isCurrent);
    EXPECT_FALSE(d.lastIpAddress);

    nlohmann::json done = deviceRecord("d", "x");
    done["wipeRequestedAt"] = "2026-03-01T00:00:00Z";
    // A wipe is pending while it has been requested and no readable acknowledgement exists. Text
    // that is no date therefore keeps it pending, and the valid date set afterwards ends it.
    done["wipeAcknowledgedAt"] = "not a date";
    EXPECT_TRUE(readDeviceInfo(done).wipePending()) << "an unreadable acknowledgement is none";
    done["wipeAcknowledgedAt"] = "2026-03-02T00:00:00Z";
    EXPECT_FALSE(readDeviceInfo(done).wipePending());

    for (const char* key : {"id", "name", "deviceIdentifier"}) {
        nlohmann::json missing = deviceRecord("d", "x");
        missing.erase(key);
        EXPECT_EQ(appErrorOf([&] { readDeviceInfo(missing); }).code(), "invalid_device_record") << key;
    }
    // A number where the date text belongs rejects the whole record, while the unreadable
    // acknowledgement text above only counted as absent.
    nlohmann::json wrongDate = deviceRecord("d", "x");
    wrongDate["lastSeenAt"] = 5;
    EXPECT_EQ(appErrorOf([&] { readDeviceInfo(wrongDate); }).code(), "invalid_device_record");
}

TEST_F(Devices, TimesAreLocalWallClockToTheMinute) {
    // tzset() makes the C library take up the changed variable. Berlin is one hour ahead of UTC on
    // both dates, so 08:07:59 becomes 09:07, with the seconds cut off and not rounded up.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    EXPECT_EQ(formatDeviceTime(DateTime::utcFromFields(2025, 3, 5, 8, 7, 59)), "2025-03-05 09:07");
    EXPECT_EQ(formatDeviceTime(DateTime::fromMillisSinceEpoch(0, true)), "1970-01-01 01:00");
    // The time zone belongs to the whole process, so it is taken back here to keep Berlin time out
    // of later tests.
    qunsetenv("TZ");
    tzset();
}

TEST_F(Devices, TheListIsManagedThroughTheNotifier) {
    ServicesWorld w;
    // The first record carries this device's own identifier, which is what makes it the current
    // one. The slash in the second id is there for the path check further down.
    w.account->addDevice(deviceRecord("this", kThisDevice.toStdString()));
    w.account->addDevice(deviceRecord("phone/1", "phone", 0));
    const auto devices = w.c().read(DevicesNotifierProvider);
    std::vector<bool> loading;
    // Notes the loading flag at each signal, so the check after the load covers the number and
    // order of the notifications as well as the final state.
    QObject::connect(devices.get(), &DevicesNotifier::changed,
                     [&] { loading.push_back(devices->state().loading); });

    await(devices->loadDevices());
    EXPECT_EQ(loading, (std::vector<bool>{true, false}));
    ASSERT_EQ(devices->state().devices.size(), 2);
    EXPECT_TRUE(devices->state().devices[0].isCurrent);
    EXPECT_FALSE(devices->state().devices[1].isCurrent);
    EXPECT_EQ(devices->state().devices[1].type, DeviceType::android);

    await(devices->requestWipe("phone/1"));
    EXPECT_TRUE(devices->state().devices[1].wipePending());
    // The slash is escaped, so the id stays one path segment. The wipe is also the last request,
    // so the card was updated from the reply and not by loading the list again.
    EXPECT_EQ(w.server->requests().back().rawPath, "/api/devices/phone%2F1/wipe");
    await(devices->cancelWipe("phone/1"));
    EXPECT_FALSE(devices->state().devices[1].wipePending());

    // An answer without a body leaves the card as it was until the next load.
    w.account->answer("POST", w.server->requests().back().path, FakeReply::empty(200));
    // The empty answer was set up under the path of the cancellation just sent, so ordering and
    // cancelling a wipe share one path and differ in the method.
    await(devices->requestWipe("phone/1"));
    EXPECT_FALSE(devices->state().devices[1].wipePending());

    await(devices->removeDevice("phone/1"));
    await(devices->removeDevice("this"));
    EXPECT_TRUE(devices->state().devices.isEmpty());
    EXPECT_FALSE(w.account->hasDevice("phone/1"));
}

TEST_F(Devices, AFailedLoadKeepsTheListAndAFailedActionChangesNothing) {
    ServicesWorld w;
    w.account->addDevice(deviceRecord("d1", "other"));
    const auto devices = w.c().read(DevicesNotifierProvider);
    await(devices->loadDevices());
    ASSERT_EQ(devices->state().devices.size(), 1);

    // A record without its device identifier fails the whole load.
    nlohmann::json broken = deviceRecord("d2", "x");
    broken.erase("deviceIdentifier");
    w.account->answer("GET", "/api/devices", FakeReply::json(200, {{"Data", {broken}}}));
    await(devices->loadDevices());
    // loadDevices() returns normally after a failure and reports it in the state, whereas
    // removeDevice() below throws to its caller.
    EXPECT_FALSE(devices->state().loading);
    ASSERT_TRUE(devices->state().error);
    EXPECT_EQ(devices->state().error->code, "invalid_device_record");
    EXPECT_EQ(devices->state().devices.size(), 1);

    // This copy still holds the error of the failed load. Comparing whole states shows that a
    // failed removal neither drops the device nor touches that error.
    const DevicesState before = devices->state();
    w.account->answer("DELETE", "/api/devices/d1", FakeReply::json(500, {{"message", "no"}}));
    EXPECT_EQ(appErrorOf([&] { await(devices->removeDevice("d1")); }).code(), "bad_response");
    EXPECT_EQ(devices->state(), before);

    // The next good load clears the error.
    w.account->answer("GET", "/api/devices", FakeReply::json(200, nlohmann::json::object()));
    await(devices->loadDevices());
    EXPECT_FALSE(devices->state().error);
    // The reply was an object without "Data", which reads as an empty list and not as a bad
    // record.
    EXPECT_TRUE(devices->state().devices.isEmpty());
}
