// The remote-wipe check against the fake server: when the server's answer counts as a wipe
// order, the acknowledgement before the wipe, each guarded step of the wipe, overlapping
// checks, and the login's path when the server refuses this device as wiped.
#include "tests/account/account_world.h"
#include "tests/session/account_fixture.h"
#include "tests/support/failures.h"

#include "core/crypto.h"
#include "core/standalone_key_store.h"
#include "platform/app_paths.h"
#include "session/auth/auth_notifier.h"
#include "session/auth/auth_service.h"
#include "session/auth/lock_notifier.h"
#include "session/auth/session_events.h"

#include "tests/support/unlocked_vault.h"

#include <QDir>
#include <QFile>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// keepLocalData sets up everything a wipe must remove, and expectKept and expectWiped check the
// two possible outcomes over it. A test therefore calls keepLocalData before its check and one of
// the other two afterwards.
class RemoteWipeCheck : public PrivateAppDirs {
protected:
    QString dbPath() const { return standaloneDbPath(); }
    void writeFile(const QString& path) {
        // Opening a file for writing does not create its parent folders, so they are made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // A failed assertion here ends only this helper, not the test that called it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    // What a device keeps: the standalone database with a journal file, a temporary file, the
    // server keys and the standalone keys.
    void keepLocalData(ServicesWorld& w) {
        writeFile(dbPath());
        writeFile(dbPath() + "-wal");
        QDir().mkpath(dir.filePath("tmp"));
        writeFile(app_paths::appTempDir() + "/opened.txt");
        UnlockedVault keys;
        // The master key has to be in place first, because the user key handed over next is
        // encrypted under keys derived from it.
        w.c().read(CryptoProvider)->setMasterKey(keys.masterKey);
        w.c()
            .read(CryptoProvider)
            ->unlockUserKey(
                QString::fromStdString(UnlockedVault::encBytes(keys.userKey, stretched(keys.masterKey))));
        installRandomKeys(*w.c().read(StandaloneKeyStoreProvider));
        // Guards the tests themselves: had the unlock failed, the later check that the key store
        // is locked would pass without a wipe.
        ASSERT_TRUE(w.c().read(CryptoProvider)->isUnlocked());
    }
    // Expands the master key twice with different labels and joins the results, encryption part
    // first and authentication part second. The order matters, since the wrapped user key must
    // open under the same layout in the key store.
    static SecureBytes stretched(const SecureBytes& masterKey) {
        return hkdfExpand(masterKey.span(), "enc") + hkdfExpand(masterKey.span(), "mac");
    }
    // Looks at one item from each kind of storage: the database file, the stored token and both
    // key stores. Any wipe step that ran by mistake shows up in one of them.
    void expectKept(ServicesWorld& w) {
        EXPECT_TRUE(QFileInfo::exists(dbPath()));
        EXPECT_TRUE(w.store().values.contains("access_token"));
        EXPECT_TRUE(w.c().read(CryptoProvider)->isUnlocked());
        EXPECT_TRUE(w.c().read(StandaloneKeyStoreProvider)->isUnlocked());
    }
    // The secure store must be completely empty, not just without its token. The master key is
    // checked apart from the lock state, as a locked key store could still be holding it.
    void expectWiped(ServicesWorld& w) {
        EXPECT_FALSE(QFileInfo::exists(dbPath()));
        EXPECT_FALSE(QFileInfo::exists(dbPath() + "-wal"));
        EXPECT_FALSE(QFileInfo::exists(app_paths::appTempDir() + "/opened.txt"));
        EXPECT_TRUE(w.store().values.isEmpty());
        EXPECT_FALSE(w.c().read(CryptoProvider)->isUnlocked());
        EXPECT_FALSE(w.c().read(CryptoProvider)->hasMasterKey());
        EXPECT_FALSE(w.c().read(StandaloneKeyStoreProvider)->isUnlocked());
    }
    // The order is part of this device's record on the fake server, so the status reply comes from
    // the server's own logic and not from a scripted answer.
    static void orderWipe(ServicesWorld& w) {
        nlohmann::json self = deviceRecord("this", kThisDevice.toStdString());
        self["wipeRequestedAt"] = "2026-03-01T00:00:00Z";
        w.account->addDevice(self);
    }
};

} // namespace

TEST_F(RemoteWipeCheck, AWipeOrderOverPinnedTlsIsAcknowledgedFirstThenEverythingGoes) {
    ServicesWorld w;
    orderWipe(w);
    keepLocalData(w);
    // Capturing starts after the setup, so only lines written during the check are seen.
    LogCapture log;
    AccountRemoteWipeGate gate(w.c());
    EXPECT_TRUE(await(gate.checkOnce()));
    expectWiped(w);
    // The acknowledgement went out before the wipe, with the identifier still stored.
    const auto ack = w.requestsTo("POST", "/api/devices/me/wipe-ack");
    // Exactly one acknowledgement is expected. The assertion also keeps the index below within
    // range.
    ASSERT_EQ(ack.size(), 1);
    // The wipe empties the store that holds this identifier, so a header that still carries it
    // shows the order of the two steps.
    EXPECT_EQ(ack[0].header("X-Kelvory-Device-Id"), kThisDevice);
    EXPECT_TRUE(w.account->device("this")["wipeAcknowledgedAt"].is_string());
    EXPECT_TRUE(log.lines.contains("[RemoteWipeGate] wipe required → executing local wipe"));
}

// Each case must leave all local data in place, send no acknowledgement, and log an unexpected
// error only where the table says so.
TEST_F(RemoteWipeCheck, AnswersThatAreNoWipeOrderWipeNothing) {
    struct Case {
        const char* what;
        std::optional<FakeReply> reply; // none: the server has this device without an order
        bool logged;
    };
    // The quiet cases are a server without the endpoint (404, 405, 400), an empty body, and a
    // wipeRequired that is absent, null or false. The logged ones are a value of the wrong type, a
    // 401, a 500 and a redirect. A text "true" is not taken for the boolean, and a valid true
    // beside a numeric date still wipes nothing, because the reply is rejected as a whole.
    const Case cases[] = {
        {"no order", std::nullopt, false},
        {"no status endpoint", FakeReply::json(404, {{"message", "Not found"}}), false},
        {"405", FakeReply::json(405, nlohmann::json::object()), false},
        {"400", FakeReply::json(400, nlohmann::json::object()), false},
        {"empty body", FakeReply::empty(200), false},
        {"absent", FakeReply::json(200, nlohmann::json::object()), false},
        {"null", FakeReply::json(200, {{"wipeRequired", nullptr}}), false},
        {"false", FakeReply::json(200, {{"wipeRequired", false}}), false},
        {"a text", FakeReply::json(200, {{"wipeRequired", "true"}}), true},
        {"a number date", FakeReply::json(200, {{"wipeRequired", true}, {"wipeRequestedAt", 5}}), true},
        {"401", FakeReply::json(401, nlohmann::json::object()), true},
        {"500", FakeReply::json(500, nlohmann::json::object()), true},
        {"redirect", FakeReply{.status = 302, .headers = {{"Location", "/api/elsewhere"}}}, true},
    };
    for (const Case& c : cases) {
        ServicesWorld w;
        // The device is registered in every case, so an unknown device is never the reason that
        // nothing is wiped.
        w.account->addDevice(deviceRecord("this", kThisDevice.toStdString()));
        if (c.reply) {
            w.account->answer("GET", "/api/devices/me/status", *c.reply);
        }
        keepLocalData(w);
        LogCapture log;
        AccountRemoteWipeGate gate(w.c());
        EXPECT_FALSE(await(gate.checkOnce())) << c.what;
        expectKept(w);
        EXPECT_TRUE(w.requestsTo("POST", "/api/devices/me/wipe-ack").empty()) << c.what;
        // filter keeps the lines containing the text, so this counts them: one for a logged case,
        // none for a quiet one.
        EXPECT_EQ(log.lines.filter("[RemoteWipeGate] unexpected error: ").size(), c.logged ? 1 : 0)
            << c.what << ": " << log.lines.join(" / ").toStdString();
    }
}

TEST_F(RemoteWipeCheck, TheCapitalisedKeyOrdersAWipeToo) {
    ServicesWorld w;
    w.account->addDevice(deviceRecord("this", kThisDevice.toStdString()));
    // The reply has no wipeRequestedAt, so a missing date does not hold back an order. Only a date
    // of the wrong type does, as in the numeric case above.
    w.account->answer("GET", "/api/devices/me/status", FakeReply::json(200, {{"WipeRequired", true}}));
    keepLocalData(w);
    // The temporary gate lives until the end of the full expression, so it outlasts the awaited
    // check.
    EXPECT_TRUE(await(AccountRemoteWipeGate(w.c()).checkOnce()));
    expectWiped(w);
}

TEST_F(RemoteWipeCheck, AnOrderThatIsNotTheConfiguredServersOwnWipesNothing) {
    // Over plain HTTP anyone on the path could answer; with another certificate than the
    // pinned one the answer never arrives; in standalone mode nothing is asked at all.
    {
        // The argument false gives a world over plain HTTP. The order itself is genuine, so the
        // transport alone decides the outcome.
        ServicesWorld w(false);
        orderWipe(w);
        keepLocalData(w);
        LogCapture log;
        EXPECT_FALSE(await(AccountRemoteWipeGate(w.c()).checkOnce()));
        expectKept(w);
        EXPECT_TRUE(w.requestsTo("POST", "/api/devices/me/wipe-ack").empty());
        // The gate logs its own reason here and not the general unexpected error, since the answer
        // did arrive and was then turned down.
        EXPECT_EQ(log.lines.filter("did not come over a verified TLS connection").size(), 1);
    }
    {
        ServicesWorld w;
        // The value has the length of a SHA-256 digest in hex but does not match the fake server's
        // certificate, so the connection is refused.
        w.store().values.insert("server_pinned_cert_sha256", QString(64, QLatin1Char('a')));
        // The configuration was already read with the right pin. It is dropped and loaded again,
        // and the wait for ready() makes sure the check runs with the new pin.
        w.c().invalidate(ServerConfigProvider);
        await(w.c().read(ServerConfigProvider)->ready());
        orderWipe(w);
        keepLocalData(w);
        LogCapture log;
        EXPECT_FALSE(await(AccountRemoteWipeGate(w.c()).checkOnce()));
        expectKept(w);
        // A failed connection counts as an unexpected error: it is logged once and wipes nothing.
        EXPECT_EQ(log.lines.filter("[RemoteWipeGate] unexpected error: ").size(), 1);
    }
    {
        ServicesWorld w;
        // Standalone mode is set although the server holds a real order, which shows that the mode
        // is decided before any request.
        w.store().values.insert("vault_mode", "standalone");
        orderWipe(w);
        keepLocalData(w);
        EXPECT_FALSE(await(AccountRemoteWipeGate(w.c()).checkOnce()));
        expectKept(w);
        // Looks at all requests, not just those for the status, so no other call slipped out
        // either.
        EXPECT_TRUE(w.server->requests().empty());
    }
}

TEST_F(RemoteWipeCheck, AFailedAcknowledgementDoesNotStopTheWipe) {
    ServicesWorld w;
    orderWipe(w);
    // The server closes the connection instead of replying, so the client gets no status at all
    // for its acknowledgement.
    w.account->answer("POST", "/api/devices/me/wipe-ack", FakeReply{.close = true});
    keepLocalData(w);
    LogCapture log;
    EXPECT_TRUE(await(AccountRemoteWipeGate(w.c()).checkOnce()));
    expectWiped(w);
    // The failure is caught and logged in the repository, so the gate carries on to the wipe and
    // still returns true.
    EXPECT_EQ(log.lines.filter("[DevicesRepository] wipe-ack failed: ").size(), 1);
}

TEST_F(RemoteWipeCheck, ChecksThatOverlapShareOneRun) {
    ServicesWorld w;
    w.account->addDevice(deviceRecord("this", kThisDevice.toStdString()));
    FakeReply slow = FakeReply::json(200, {{"wipeRequired", false}});
    // The delay keeps the first check waiting for its reply while the second one starts. Without
    // it the first could finish early and nothing would overlap.
    slow.delayMs = 200;
    w.account->answer("GET", "/api/devices/me/status", slow);
    AccountRemoteWipeGate gate(w.c());
    // Both checks are started before either result is asked for. Awaiting the first one here would
    // run them one after the other.
    Started<bool> first(gate.checkOnce());
    Started<bool> second(gate.checkOnce());
    EXPECT_FALSE(first.result());
    EXPECT_FALSE(second.result());
    // Two calls and one request: the second call joined the run in progress and received its
    // result.
    EXPECT_EQ(w.requestsTo("GET", "/api/devices/me/status").size(), 1);
    // Sharing ends with the run. A later check asks again, so the count goes from 1 to 2 and an
    // old answer is never reused.
    EXPECT_FALSE(await(gate.checkOnce()));
    EXPECT_EQ(w.requestsTo("GET", "/api/devices/me/status").size(), 2);
}

TEST_F(RemoteWipeCheck, EachWipeStepIsGuardedAndTheResultSaysWhatWasDealtWith) {
    // A missing database is dealt with; its leftover journal file is not looked at.
    writeFile(dbPath() + "-wal");
    // The result is true although the journal file stays, since a missing database ends this step
    // early.
    EXPECT_TRUE(await(RemoteWipe::wipeVaultDatabaseFiles(dbPath())));
    EXPECT_TRUE(QFileInfo::exists(dbPath() + "-wal"));

    // A database that cannot be overwritten (here a folder in its place) fails its step, and
    // the steps after it still run.
    {
        ServicesWorld w;
        keepLocalData(w);
        // The file is replaced by a folder of the same name, which exists but cannot be opened for
        // overwriting.
        QFile::remove(dbPath());
        QDir().mkpath(dbPath());
        // One failed step makes the whole result false, yet the store is emptied and the keys are
        // locked all the same.
        EXPECT_FALSE(await(w.c().read(RemoteWipeProvider)->wipeLocalData()));
        EXPECT_TRUE(w.store().values.isEmpty());
        EXPECT_FALSE(w.c().read(CryptoProvider)->isUnlocked());
        // Clears the folder away so that the next block can write an ordinary file at the same
        // path.
        QDir(dbPath()).removeRecursively();
    }
    // Without a secure store the store's step fails; the files still go.
    {
        // A plain container without the test world's overrides has no secure store to offer.
        ProviderContainer bare;
        writeFile(dbPath());
        LogCapture log;
        EXPECT_FALSE(await(RemoteWipe(bare).wipeLocalData()));
        EXPECT_FALSE(QFileInfo::exists(dbPath()));
        EXPECT_EQ(log.lines.filter("[RemoteWipe] secure storage deleteAll failed: ").size(), 1);
    }
}

TEST_F(RemoteWipeCheck, AnOrderMadeFromAnotherDeviceReachesThisOneAndShowsAsCarriedOut) {
    // The other device orders the wipe of this one through the device list ...
    ServicesWorld w;
    w.account->addDevice(deviceRecord("this", kThisDevice.toStdString()));
    w.account->addDevice(deviceRecord("other", "device-identifier-other"));
    // The second session plays the other device. It copies this device's stored values, so it uses
    // the same server and account.
    SessionWorld other;
    other.store->values = w.store().values;
    // Must follow the copy, which would otherwise bring this device's identifier back.
    other.store->values.insert("device_identifier", "device-identifier-other");
    await(other.c().read(ServerConfigProvider)->ready());
    const auto devices = other.c().read(DevicesNotifierProvider);
    await(devices->loadDevices());
    // The list keeps the order in which the devices were added: index 0 is the device to wipe and
    // index 1 the one giving the order.
    ASSERT_TRUE(devices->state().devices[1].isCurrent);
    // The argument is the record's id on the server, not the device identifier that the status
    // request sends.
    await(devices->requestWipe("this"));
    EXPECT_TRUE(devices->state().devices[0].wipePending());

    // ... this one wipes at its next check, and the list then shows the order carried out.
    keepLocalData(w);
    EXPECT_TRUE(await(AccountRemoteWipeGate(w.c()).checkOnce()));
    expectWiped(w);
    // The list still holds the state from before the wipe, so it has to be loaded again to see the
    // acknowledgement.
    await(devices->loadDevices());
    // An acknowledged order is no longer pending, though its record stays in the list with the
    // time of the acknowledgement.
    EXPECT_FALSE(devices->state().devices[0].wipePending());
    EXPECT_TRUE(devices->state().devices[0].wipeAcknowledgedAt);
}

namespace {
// This suite does not derive from PrivateAppDirs, so it points the application's folders at its
// own temporary directory and resets them afterwards. Without that, the wipe would act on the real
// folders.
struct LoginWipe : PeerAccountSuite<LoginWipe> {
    static constexpr const char* kEmail = "wiped@example.com";
    static constexpr const char* kPassword = "correct horse";
    QTemporaryDir dir;
    void SetUp() override { app_paths::setRootsForTesting(dir.filePath("data"), dir.filePath("tmp")); }
    void TearDown() override { app_paths::setRootsForTesting({}, {}); }
};

// The login of a refused device with the real gate behind it.
struct RefusedLogin {
    // Declared first because the other two members are built from its server and container.
    // Members are destroyed in reverse order, so it also goes last.
    kelvory::test::AccountWorld login; // the session's own world and its fake identity
    std::unique_ptr<FakeAccountServer> devices;
    std::shared_ptr<AuthNotifier> auth;
    explicit RefusedLogin(PeerAccount account) : login(std::move(account), &serverCertificate()) {
        // Makes the fake identity refuse the login with the answer that this device has been
        // wiped, which sends the login to the gate.
        login.identity->account().deviceWiped = true;
        login.store().values.insert("device_identifier", kThisDevice);
        // Adds the device routes to the server the login already uses, so the refusal and the
        // status check reach the same address.
        devices = std::make_unique<FakeAccountServer>(*login.server, QStringLiteral("unused"));
        ProviderContainer& c = login.c();
        // The notifier is put together by hand so that it gets a real gate. Its other parts come
        // from the same container, so the gate wipes the very store and keys that the login uses.
        auth = std::make_shared<AuthNotifier>(c.read(AuthServiceProvider), c.read(CryptoProvider),
                                              c.read(LockStateProvider), c.read(SessionEventsProvider),
                                              std::make_shared<AccountRemoteWipeGate>(c));
    }
};
} // namespace

// Both logins are refused in the same way. Only the device status differs, and it decides between
// the wiped page and an ordinary failure.
TEST_F(LoginWipe, TheWipedPageFollowsOnlyAWipeThatRan) {
    {
        RefusedLogin r(*s_account);
        nlohmann::json self = deviceRecord("this", kThisDevice.toStdString());
        self["wipeRequestedAt"] = "2026-03-01T00:00:00Z";
        r.devices->addDevice(self);
        // An empty file is enough, since only its removal is checked.
        QFile f(standaloneDbPath());
        QDir().mkpath(QFileInfo(f).absolutePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        await(r.auth->login(kEmail, kPassword, false));
        // The refusal alone does not lead to this state; the gate also had to report that its wipe
        // ran.
        EXPECT_TRUE(std::holds_alternative<DeviceWipedState>(*r.auth->state()));
        EXPECT_FALSE(QFileInfo::exists(standaloneDbPath()));
        EXPECT_TRUE(r.login.store().values.isEmpty());
    }
    {
        // The status asks for no wipe: nothing local is gone, and the login fails.
        RefusedLogin r(*s_account);
        r.devices->addDevice(deviceRecord("this", kThisDevice.toStdString()));
        await(r.auth->login(kEmail, kPassword, false));
        ASSERT_TRUE(std::holds_alternative<AuthErrorState>(*r.auth->state()));
        // The login keeps the identity's own refusal code, so the user sees why it failed even
        // though nothing was wiped.
        EXPECT_EQ(std::get<AuthErrorState>(*r.auth->state()).failure.code, "device_wiped");
        // A wipe empties the whole store, so one surviving setting shows that none took place.
        EXPECT_TRUE(r.login.store().values.contains("server_internal_url"));
    }
}
