// Emergency access over the fake server: the grant records and the coercions they share, the
// service's requests, the list's reloads, and the key envelope, opened by the openssl tool
// with the contact's private key.
#include "tests/account/account_world.h"
#include "tests/support/failures.h"
#include "tests/support/tool_process.h"
#include "tests/support/unlocked_vault.h"

#include "core/crypto.h"
#include "platform/codecs.h"

#include <QFile>

#include <QCoroSignal>

using namespace kelvory;
using namespace kelvory::test;

namespace {

class EmergencyAccessTest : public PrivateAppDirs {
protected:
    // New for each test and deleted with the fixture, so the generated private keys do not outlive
    // it.
    QTemporaryDir keys;

    // A key pair made by the openssl tool: the private key file and the public key's DER bytes.
    struct ToolKey {
        QString privatePem;
        QByteArray publicDer;
        // The form in which a grant record carries the contact's public key.
        QString base64() const { return codec::base64Encode(publicDer); }
    };
    // Both file names come from `name`, so a second key of the same name in one test overwrites
    // the first one's files. The EXPECTs do not stop the test: when openssl fails, the key comes
    // back with wrong or empty bytes and later checks fail too.
    ToolKey toolKey(const QString& name, const QStringList& genpkeyArgs) {
        ToolKey k;
        k.privatePem = keys.filePath(name + ".pem");
        const QString der = keys.filePath(name + ".der");
        EXPECT_EQ(runTool("openssl", QStringList{"genpkey"} + genpkeyArgs + QStringList{"-out", k.privatePem})
                      .exitCode,
                  0);
        // This form of the public key names its algorithm, which is how RSA-PSS and EC keys can be
        // told from plain RSA ones further down.
        EXPECT_EQ(runTool("openssl", {"pkey", "-in", k.privatePem, "-pubout", "-outform", "DER", "-out", der})
                      .exitCode,
                  0);
        QFile f(der);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        k.publicDer = f.readAll();
        return k;
    }
    // The size is part of the name, so a 1024-bit and a 2048-bit key can exist side by side in one
    // test. Two keys of the same size would share their files.
    ToolKey rsaKey(int bits = 2048) {
        return toolKey(QStringLiteral("rsa%1").arg(bits),
                       {"-algorithm", "RSA", "-pkeyopt", QStringLiteral("rsa_keygen_bits:%1").arg(bits)});
    }
    // A grant whose contact has accepted and now waits to be confirmed. An empty `publicKey` is
    // stored as an empty string, not left out.
    static nlohmann::json acceptedGrant(const std::string& id, const QString& publicKey) {
        return {{"Id", id},
                {"GranteeName", "Ada"},
                {"GranteeEmail", "ada@example.com"},
                {"AccessType", 1},
                {"WaitTimeDays", 3},
                {"Status", 1},
                {"GranteePublicKey", publicKey.toStdString()}};
    }
    // Unlocks the vault from key material, without a login. The user key is encrypted under the
    // two expansions of the master key, "enc" then "mac", and handed to unlockUserKey(), which has
    // to open it again. The master key must be set first for that.
    static void unlock(Crypto& crypto, UnlockedVault& vault) {
        crypto.setMasterKey(vault.masterKey);
        const SecureBytes stretched =
            hkdfExpand(vault.masterKey.span(), "enc") + hkdfExpand(vault.masterKey.span(), "mac");
        crypto.unlockUserKey(encryptToEncString(vault.userKey.span(), stretched));
    }
    // Reading the provider starts the first load, and this returns once that load has ended, in
    // data or in an error. The state is tested before each wait, so a load that is already over
    // does not leave it waiting for a signal that has passed.
    static std::shared_ptr<EmergencyAccessListNotifier> list(ServicesWorld& w) {
        const auto l = w.c().read(EmergencyAccessListProvider);
        // The notifier is a parameter and not a capture because a coroutine keeps copies of its
        // parameters, while captures stay in the lambda object and go when that does.
        await([](std::shared_ptr<EmergencyAccessListNotifier> n) -> QCoro::Task<> {
            while (std::holds_alternative<EmergencyGrantsLoading>(n->state())) {
                co_await qCoro(n.get(), &EmergencyAccessListNotifier::changed);
            }
        }(l));
        return l;
    }
};

} // namespace

TEST_F(EmergencyAccessTest, RecordsReadAsTheServerWritesThem) {
    const nlohmann::json base = {{"Id", "g1"},
                                 {"GranteeName", "Ada"},
                                 {"GranteeEmail", "ada@example.com"},
                                 {"AccessType", 0},
                                 {"WaitTimeDays", 14},
                                 {"Status", 3},
                                 {"RecoveryValidAt", "2025-01-02T03:04:05+02:00"}};
    const EmergencyAccess a = readEmergencyAccess(base);
    EXPECT_EQ(a.id, "g1");
    EXPECT_EQ(a.status, EmergencyAccessStatus::recoveryInitiated);
    EXPECT_EQ(a.waitTimeDays, 14);
    // 03:04:05 at an offset of +02:00 is 01:04:05 in UTC.
    EXPECT_EQ(a.recoveryValidAt, DateTime::utcFromFields(2025, 1, 2, 1, 4, 5));

    struct Case {
        const char* what;
        nlohmann::json patch;
        std::function<bool(const EmergencyAccess&)> holds;
    };
    // As in any JSON merge patch, null deletes the key. The text "1" counts as the number 1, but
    // 1.0 does not and falls back to view. Where the fallback is invited or 7 days, the base
    // record holds 3 and 14, so a value left over from it would show.
    const Case cases[] = {
        {"type as the text 1",
         {{"AccessType", "1"}},
         [](auto& g) { return g.type == EmergencyAccessType::takeover; }},
        {"type as 1.0", {{"AccessType", 1.0}}, [](auto& g) { return g.type == EmergencyAccessType::view; }},
        {"status 7", {{"Status", 7}}, [](auto& g) { return g.status == EmergencyAccessStatus::invited; }},
        {"no status",
         {{"Status", nullptr}},
         [](auto& g) { return g.status == EmergencyAccessStatus::invited; }},
        {"no name", {{"GranteeName", nullptr}}, [](auto& g) { return g.granteeName.isEmpty(); }},
        {"no wait", {{"WaitTimeDays", nullptr}}, [](auto& g) { return g.waitTimeDays == 7; }},
        {"numeric id", {{"Id", 42}}, [](auto& g) { return g.id == "42"; }},
        {"lower-case keys",
         {{"Id", nullptr}, {"id", "g2"}, {"Status", nullptr}, {"status", 2}},
         [](auto& g) { return g.id == "g2" && g.status == EmergencyAccessStatus::confirmed; }},
    };
    for (const Case& c : cases) {
        nlohmann::json record = base;
        record.merge_patch(c.patch);
        EXPECT_TRUE(c.holds(readEmergencyAccess(record))) << c.what;
    }
    // A record without an id would send its actions to the list's own path.
    for (const nlohmann::json& patch :
         {nlohmann::json{{"Id", nullptr}}, nlohmann::json{{"Id", ""}}, nlohmann::json{{"Id", true}},
          nlohmann::json{{"WaitTimeDays", "3"}}, nlohmann::json{{"HasKeyEnvelope", "yes"}}}) {
        // Falling back has limits. The number 42 is turned into an id, but true is not, and a
        // waiting time given as text is refused although an access type given as text is accepted.
        nlohmann::json record = base;
        record.merge_patch(patch);
        EXPECT_EQ(appErrorOf([&] { readEmergencyAccess(record); }).code(), "invalid_emergency_access")
            << patch.dump();
    }
}

TEST_F(EmergencyAccessTest, TheSharedCoercionsAndTheDaysLeft) {
    // A fixed time is passed in, so the fallbacks and the days left do not depend on the clock.
    const DateTime now = DateTime::utcFromFields(2026, 5, 1, 12);
    const nlohmann::json offset = "2025-01-02T03:04:05+02:00";
    const nlohmann::json junk = "soon";
    // The helpers take a pointer to the value, and a null pointer stands for a missing key.
    // Unreadable text gives `now` in one helper and no value in the other.
    EXPECT_EQ(parseDateOrNow(&offset, now), DateTime::utcFromFields(2025, 1, 2, 1, 4, 5));
    EXPECT_EQ(parseDateOrNow(&junk, now), now);
    EXPECT_EQ(parseDateOrNull(&junk), std::nullopt);
    EXPECT_EQ(parseDateOrNull(nullptr), std::nullopt);
    // Only integers and text that is an integer as a whole are taken: "4x" is not cut to 4, and
    // 4.0 is refused. "99999999999" does not fit a 32-bit int and gives no value instead of a
    // wrapped one.
    for (const auto& [value, expected] :
         std::vector<std::pair<nlohmann::json, std::optional<int>>>{{42, 42},
                                                                    {"42", 42},
                                                                    {"4x", std::nullopt},
                                                                    {4.0, std::nullopt},
                                                                    {true, std::nullopt},
                                                                    {nullptr, std::nullopt},
                                                                    {"99999999999", std::nullopt}}) {
        EXPECT_EQ(parseIntOrNull(&value), expected) << value.dump();
    }

    EmergencyAccess grant;
    grant.status = EmergencyAccessStatus::recoveryInitiated;
    // Sets the end of the waiting period to this many minutes after `now`, or before it when
    // negative.
    const auto left = [&](std::int64_t minutes) {
        grant.recoveryValidAt = now.addMicros(minutes * 60 * 1000 * 1000);
        return daysLeft(grant, now);
    };
    // The results fit a count of whole hours, divided by 24 and rounded up. 25 hours is 1.04 days
    // and gives 2; 23:59 counts as 23 hours, 0.96 days, and gives 1. 30 minutes is 0 hours and
    // gives 0. Past the end, -25 hours is -1.04 and rounds up to -1.
    EXPECT_EQ(left(25 * 60), 2);
    EXPECT_EQ(left(24 * 60), 1);
    EXPECT_EQ(left(23 * 60 + 59), 1);
    EXPECT_EQ(left(30), 0);
    EXPECT_EQ(left(-25 * 60), -1);
    EXPECT_EQ(left(36 * 60), 2);
    EXPECT_EQ(left(-12 * 60), 0);
    grant.status = EmergencyAccessStatus::confirmed;
    // recoveryValidAt is still set here, so it is the status alone that ends the countdown.
    EXPECT_EQ(daysLeft(grant, now), std::nullopt);
}

TEST_F(EmergencyAccessTest, InvitingSendsTheFormAndReloadsTheList) {
    ServicesWorld w;
    const auto grants = list(w);
    EXPECT_EQ(std::get<EmergencyGrantsData>(grants->state()).grants.size(), 0);
    const EmergencyInviteResult invited =
        await(grants->invite(EmergencyAccessType::takeover, "ada@example.com", "Ada", 30));
    EXPECT_EQ(invited.token, "invite-1");
    const auto sent = w.requestsTo("POST", "/api/emergency-access").at(0);
    // Compared as text, so the order of the fields matters too. The access type goes out as the
    // word "Takeover", although records carry it as a number.
    EXPECT_EQ(
        sent.body,
        R"({"GranteeName":"Ada","GranteeEmail":"ada@example.com","AccessType":"Takeover","WaitTimeDays":30})");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + kAccountToken);
    // The new grant is already in the list when invite() returns, because the reload is part of
    // the awaited call.
    const auto& after = std::get<EmergencyGrantsData>(grants->state()).grants;
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].type, EmergencyAccessType::takeover);

    // An answer without its token fails the invitation, and the list is not reloaded.
    w.account->answer("POST", "/api/emergency-access",
                      FakeReply::json(200, {{"Access", acceptedGrant("x", QString())}}));
    // Counted before the failing call and compared afterwards, because earlier loads have already
    // asked for the list.
    const auto lists = w.requestsTo("GET", "/api/emergency-access").size();
    EXPECT_EQ(appErrorOf([&] { await(grants->invite(EmergencyAccessType::view, "b@x", "B", 7)); }).code(),
              "invalid_emergency_access");
    EXPECT_EQ(w.requestsTo("GET", "/api/emergency-access").size(), lists);
}

TEST_F(EmergencyAccessTest, RecoveriesAreApprovedOrRejectedAndGrantsRemoved) {
    ServicesWorld w;
    nlohmann::json waiting = acceptedGrant("a/1", QString());
    // Status 3 is a recovery that has been started, the state from which it can be approved or
    // rejected. Both grants begin there.
    waiting["Status"] = 3;
    w.account->addGrant(waiting);
    nlohmann::json other = waiting;
    other["Id"] = "b";
    w.account->addGrant(other);
    const auto grants = list(w);
    await(grants->approveRecovery("a/1"));
    // The last request is the list's reload, so the approval is the one before it. The slash in
    // the id is escaped and does not split the path.
    EXPECT_EQ(w.server->requests().at(w.server->requests().size() - 2).rawPath,
              "/api/emergency-access/a%2F1/approve");
    EXPECT_EQ(std::get<EmergencyGrantsData>(grants->state()).grants[0].status,
              EmergencyAccessStatus::recoveryApproved);
    // Rejecting ends the recovery but keeps the contact: the grant goes back to confirmed and
    // stays in the list. That is also why the second rejection below is refused, as nothing is
    // waiting any more.
    await(grants->rejectRecovery("b"));
    EXPECT_EQ(std::get<EmergencyGrantsData>(grants->state()).grants[1].status,
              EmergencyAccessStatus::confirmed);
    // A refused action propagates and leaves the list as loaded.
    EXPECT_EQ(appErrorOf([&] { await(grants->rejectRecovery("b")); }).code(), "bad_response");
    await(grants->deleteGrant("a/1"));
    await(grants->deleteGrant("b"));
    EXPECT_TRUE(std::get<EmergencyGrantsData>(grants->state()).grants.isEmpty());
    EXPECT_FALSE(w.account->hasGrant("a/1"));

    // Without a token the list shows the failure.
    w.store().values.remove("access_token");
    // Unlike the actions, a reload does not throw. Its failure replaces the data in the state, so
    // the variant has to be checked before it is read.
    await(grants->reloadGrants());
    ASSERT_TRUE(std::holds_alternative<EmergencyGrantsError>(grants->state()));
    EXPECT_EQ(std::get<EmergencyGrantsError>(grants->state()).failure.code, "not_authenticated");
}

TEST_F(EmergencyAccessTest, TheEnvelopeOpensWithTheContactsKeyToTheUserKeys) {
    ServicesWorld w;
    const ToolKey contact = rsaKey();
    w.account->addGrant(acceptedGrant("g1", contact.base64()));
    UnlockedVault vault;
    // Unlocks the same Crypto object that the notifier gets from the container. The user key has
    // to be available there before it can be sealed for the contact.
    unlock(*w.c().read(CryptoProvider), vault);
    const auto grants = list(w);
    const EmergencyAccess grant = std::get<EmergencyGrantsData>(grants->state()).grants[0];

    // The fingerprint the user compares is the SHA-256 of the key's DER bytes, as openssl sees it.
    const GranteeKey key = grants->granteeKeyToConfirm(grant);
    // With -r the tool prints the digest first and then the file name, so the text before the
    // first space is the digest. It is in lower case and without colons, hence the conversions in
    // the comparison.
    const ToolResult digest = runTool("openssl", {"dgst", "-sha256", "-r"}, contact.publicDer);
    EXPECT_EQ(QString(key.fingerprint).remove(':'),
              QString::fromLatin1(digest.out.split(' ').at(0)).toUpper());
    // 32 bytes make 64 hex digits with 31 colons between them, 95 characters in all.
    EXPECT_EQ(key.fingerprint.size(), 32 * 3 - 1);

    // Passing the fingerprint back stands for the user's consent to exactly this key. A different
    // one is refused, as the next test shows.
    await(grants->confirmGrantee(grant, key.fingerprint));
    const QString envelope = QString::fromStdString(w.account->grant("g1")["KeyEnvelope"].get<std::string>());
    const QByteArray sealed = *codec::base64Decode(envelope);
    // An RSA ciphertext is as long as the modulus, so a 2048-bit key gives 256 bytes.
    EXPECT_EQ(sealed.size(), 256);
    // A separate tool opens the envelope, so a mistake made alike in sealing and opening cannot
    // hide. The options fix the format as OAEP with SHA-1 for both the hash and the mask. Sealing
    // with another digest would make this decryption fail.
    const ToolResult opened =
        runTool("openssl",
                {"pkeyutl", "-decrypt", "-inkey", contact.privatePem, "-pkeyopt", "rsa_padding_mode:oaep",
                 "-pkeyopt", "rsa_oaep_md:sha1", "-pkeyopt", "rsa_mgf1_md:sha1"},
                sealed);
    ASSERT_EQ(opened.exitCode, 0) << opened.err.toStdString();
    // The envelope holds the bare bytes of the user key, with no header or encoding around them.
    EXPECT_EQ(opened.out, crypto::toByteArray(vault.userKey.span()));
    EXPECT_EQ(std::get<EmergencyGrantsData>(grants->state()).grants[0].status,
              EmergencyAccessStatus::confirmed);
}

TEST_F(EmergencyAccessTest, ConfirmingSendsNothingUnlessTheKeyIsSafeConfirmedAndTheVaultOpen) {
    ServicesWorld w;
    const ToolKey good = rsaKey();
    struct Case {
        const char* what;
        std::optional<QString> publicKey;
        QString expected;
    };
    // Each unsafe key that parses differs from an acceptable one in one respect: size, exponent or
    // algorithm. The last case is the good key plus a zero byte, so that byte alone must get it
    // refused. Its length is given explicitly because "\0" would otherwise read as an empty
    // string.
    const Case cases[] = {
        {"no key yet", std::nullopt, "grantee_key_missing"},
        {"empty key", QString(), "grantee_key_missing"},
        {"not base64", QStringLiteral("%%%"), "grantee_key_unsafe"},
        {"1024 bits", rsaKey(1024).base64(), "grantee_key_unsafe"},
        {"exponent 3",
         toolKey("e3",
                 {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-pkeyopt", "rsa_keygen_pubexp:3"})
             .base64(),
         "grantee_key_unsafe"},
        {"RSA-PSS", toolKey("pss", {"-algorithm", "RSA-PSS", "-pkeyopt", "rsa_keygen_bits:2048"}).base64(),
         "grantee_key_unsafe"},
        {"EC", toolKey("ec", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}).base64(),
         "grantee_key_unsafe"},
        {"trailing bytes", codec::base64Encode(good.publicDer + QByteArray("\0", 1)), "grantee_key_unsafe"},
    };
    UnlockedVault vault;
    // The vault is open during these cases, so the refusals come from the key and not from a
    // locked vault.
    unlock(*w.c().read(CryptoProvider), vault);
    const auto grants = list(w);
    for (const Case& c : cases) {
        EmergencyAccess grant = readEmergencyAccess(acceptedGrant("g1", QString()));
        // Set on the record after reading, so that "no key" and "empty key" can be tried as two
        // distinct values.
        grant.granteePublicKey = c.publicKey;
        // The fingerprint is empty in every case, yet the codes name the key. The key is therefore
        // checked before the fingerprint is compared.
        EXPECT_EQ(appErrorOf([&] { await(grants->confirmGrantee(grant, QString())); }).code(), c.expected)
            << c.what;
    }
    EmergencyAccess grant = readEmergencyAccess(acceptedGrant("g1", good.base64()));
    EXPECT_EQ(appErrorOf([&] { await(grants->confirmGrantee(grant, "AB:CD")); }).code(),
              "grantee_key_not_confirmed");
    // Taken while the vault is still open. With a good key and the right fingerprint, the wiped
    // keys are the only reason left for the refusal that follows.
    const QString fingerprint = grants->granteeKeyToConfirm(grant).fingerprint;
    w.c().read(CryptoProvider)->wipeKeys();
    const Failure locked = failureOf([&] { await(grants->confirmGrantee(grant, fingerprint)); });
    EXPECT_EQ(locked.code, "grantee_vault_locked");
    // The text is compared word for word, so a change to the message has to be made here as well.
    EXPECT_EQ(locked.detail, "Vault non sbloccato: impossibile confermare il fiduciario.");
    // Comes last so that it covers all the refusals above, which used the id g1 throughout.
    EXPECT_TRUE(w.requestsTo("POST", "/api/emergency-access/g1/confirm").empty());
}
