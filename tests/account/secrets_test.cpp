// The Secrets Manager over the fake server: the readers, the requests the service sends (their
// encrypted fields opened, and the server's records sealed, by the independent Python peer),
// the refusals before anything is sent, and the three lists with their reloads and lifetimes.
#include "tests/account/secrets_world.h"
#include "tests/support/failures.h"
#include "tests/support/peer_process.h"

#include "account/secrets/machine_accounts_notifier.h"
#include "account/secrets/secret_items_notifier.h"
#include "account/secrets/secrets_projects_notifier.h"
#include "account/secrets/secrets_records.h"
#include "account/secrets/secrets_service.h"

#include <array>

using namespace kelvory;
using namespace kelvory::test;
using nlohmann::json;

namespace {

const QString kPeer = QStringLiteral("vault_crypto_peer.py");

// Each test gets a new world holding an unlocked key store and a fake server. The helpers read
// what was really sent, so a test can check a request as well as its result.
class SecretsTest : public PrivateAppDirs {
protected:
    std::unique_ptr<SecretsWorld> w;
    // The private folders must exist before the world is built, and TearDown undoes the two in the
    // opposite order.
    void SetUp() override {
        PrivateAppDirs::SetUp();
        w = std::make_unique<SecretsWorld>();
    }
    void TearDown() override {
        w.reset();
        PrivateAppDirs::TearDown();
    }
    std::shared_ptr<SecretsService> service() { return w->c().read(secretsServiceProvider); }
    std::vector<RecordedRequest> sent() const { return w->services->server->requests(); }
    // Returns the newest matching request, since several tests repeat a call to the same path.
    // With no match it gives a null value, so comparing it with an expected body fails instead of
    // crashing.
    json lastBody(const QString& method, const QString& path) const {
        const auto r = w->services->requestsTo(method, path);
        return r.empty() ? json() : r.back().json();
    }
    // The task is moved into the callback and awaited there, so a failure it throws reaches
    // failureOf and can be compared by its code.
    template <typename T> Failure failureOfTask(QCoro::Task<T> task) {
        return failureOf([&] { await(std::move(task)); });
    }
};

} // namespace

TEST_F(SecretsTest, NamesKeysValuesAndNotesTravelOnlyAsEncStringsThePeerOpens) {
    // The texts go beyond ASCII, including characters outside the basic plane, so a slip in the
    // UTF-8 conversion on either side would show.
    const QString name = QStringLiteral("Déploiement ✓");
    const QString key = QStringLiteral("DATABASE_URL");
    const QString value = QStringLiteral("postgres://user:pä$$@db/prod 🔑");
    const QString note = QStringLiteral("rotated monthly");
    const SecretsProject project = await(service()->createSecretsProject(name));
    EXPECT_EQ(project.name, name) << "the reply is read back through the key store";
    const SecretItem secret = await(service()->createSecretItem(key, value, note, project.id));
    EXPECT_EQ(secret.value, value);
    EXPECT_EQ(secret.projectId, project.id);

    const json projectBody = lastBody("POST", "/api/secrets/projects");
    const json secretBody = lastBody("POST", "/api/secrets/items");
    // Searches the body of every request for each of the four plain texts, so a leak into an
    // unexpected request or field is caught too.
    for (const RecordedRequest& r : sent()) {
        for (const QString& plain : {name, key, value, note}) {
            EXPECT_FALSE(QString::fromUtf8(r.body).contains(plain)) << r.path.toStdString();
        }
    }
    // The peer is a separate implementation. If it can open the strings, their format is right and
    // not merely consistent with the code that wrote them.
    const json opened = runPeer(
        kPeer, {"open-encstrings"},
        {{"key", w->keyHex().toStdString()},
         {"texts", {projectBody["Name"], secretBody["Key"], secretBody["Value"], secretBody["Note"]}}});
    EXPECT_EQ(opened, json({name.toStdString(), key.toStdString(), value.toStdString(), note.toStdString()}));
    EXPECT_EQ(secretBody["ProjectId"], project.id.toStdString());
    EXPECT_EQ(QString::fromStdString(projectBody["Name"].get<std::string>()).left(2), "2.");

    // Records the peer sealed under the same key read back in the server's order.
    const json sealed = runPeer(kPeer, {"seal-texts"},
                                {{"key", w->keyHex().toStdString()},
                                 {"texts", {"Staging ünï", "API_TOKEN", "tok-😀-123", "from the peer"}}});
    // The opposite direction: the peer seals, the service reads. The records go straight into the
    // fake server, so no client code touches them first.
    w->server().addSecretsProject(
        {{"Id", "peer-p"}, {"Name", sealed[0]}, {"UpdatedAt", "2025-03-01T14:05:09Z"}});
    w->server().addSecretItem({{"Id", "peer-s"},
                               {"ProjectId", "peer-p"},
                               {"Key", sealed[1]},
                               {"Value", sealed[2]},
                               {"Note", sealed[3]}});
    const QList<SecretsProject> projects = await(service()->fetchSecretsProjects());
    // The project created above plus the peer's own, which was added last and is therefore at
    // index 1.
    ASSERT_EQ(projects.size(), 2);
    EXPECT_EQ(projects[1],
              (SecretsProject{"peer-p", "Staging ünï", DateTime::utcFromFields(2025, 3, 1, 14, 5, 9)}));
    const QList<SecretItem> secrets = await(service()->fetchSecretItems(QStringLiteral("peer-p")));
    // The secret created earlier belongs to the other project, so a single result shows that the
    // filter works.
    ASSERT_EQ(secrets.size(), 1);
    EXPECT_EQ(secrets[0], (SecretItem{"peer-s", "peer-p", "API_TOKEN", "tok-😀-123", "from the peer"}));
}

TEST_F(SecretsTest, RecordsReadEitherKeySpellingAndFallBackWhereTheServerLeftThingsOut) {
    const Crypto& crypto = *w->crypto;
    const DateTime now = w->services->world->clock->now();
    const auto read = [&](const json& o) { return readSecretsProject(o, crypto, now); };
    // A record without a date gets the time passed in, converted to UTC. That is why the reader
    // takes now as an argument: the test can name the exact result.
    EXPECT_EQ(read({{"Id", "p"}}), (SecretsProject{"p", "", now.toUtc()})) << "no name, no date";
    // A numeric id becomes its text, 7 to "7", and the offset is applied: 03:04:05 at +02:00 is
    // 01:04:05 in UTC.
    EXPECT_EQ(read({{"id", 7}, {"name", w->seal("low")}, {"updatedAt", "2025-01-02T03:04:05+02:00"}}),
              (SecretsProject{"7", "low", DateTime::utcFromFields(2025, 1, 2, 1, 4, 5)}));
    // A null under one spelling counts as absent, so the reader goes on to the other spelling.
    EXPECT_EQ(read({{"Id", nullptr}, {"id", "lower"}, {"Name", nullptr}}).id, "lower");
    // A name that cannot be decrypted reads as empty and the record stays, so one damaged entry
    // does not hide the rest.
    EXPECT_EQ(read({{"Id", "p"}, {"Name", "2.not|an|encstring"}}).name, "") << "undecryptable";
    EXPECT_EQ(read({{"Name", w->seal("no id")}}).id, "") << "kept, and refused by every action";

    const auto secret = [&](json o) { return readSecretItem(o, crypto); };
    const json base = {{"Id", "s"}, {"Key", w->seal("K")}, {"Value", w->seal("V")}};
    // A secret without a project or a note keeps both as absent and not as empty texts.
    EXPECT_EQ(secret(base), (SecretItem{"s", std::nullopt, "K", "V", std::nullopt}));
    json emptyNote = base;
    emptyNote["Note"] = "";
    // An empty note from the server means no note, matching updates, where an empty text clears
    // it.
    EXPECT_EQ(secret(emptyNote).note, std::nullopt);
    json badNote = base;
    // A well-formed string sealed under another random key, so the decryption fails and not the
    // parsing.
    badNote["Note"] =
        encryptStringWithKey(QStringLiteral("other key"), crypto::secureRandomKey(64)).toStdString();
    {
        LogCapture log;
        // The note is dropped and the secret is kept. The log line checked below is the only sign
        // that something was there.
        EXPECT_EQ(secret(badNote).note, std::nullopt);
        EXPECT_TRUE(log.lines.join('\n').contains("decryptString error"))
            << log.lines.join('\n').toStdString();
    }
    // Ids may be numbers here too, 9 reading as "9". A null key and a missing value both read as
    // empty texts.
    EXPECT_EQ(secret({{"id", 3}, {"projectId", 9}, {"key", nullptr}}),
              (SecretItem{"3", "9", "", "", std::nullopt}));

    struct AccountCase {
        const char* what;
        json record;
        QStringList projectIds;
        bool disabled;
    };
    // Only an array yields project ids, with numbers turned into text. Null, a text or an object
    // gives an empty list and no failure, unlike the fields checked further down. A missing
    // Disabled counts as false.
    const AccountCase accounts[] = {
        {"null ids", {{"Id", "a"}, {"ProjectIds", nullptr}}, {}, false},
        {"ids as a text", {{"Id", "a"}, {"ProjectIds", "p1"}}, {}, false},
        {"ids as an object", {{"Id", "a"}, {"ProjectIds", {{"x", 1}}}}, {}, false},
        {"numeric ids", {{"Id", "a"}, {"ProjectIds", {12, "p2"}}, {"Disabled", true}}, {"12", "p2"}, true},
        {"lower-case keys", {{"id", "a"}, {"projectIds", {"p"}}, {"disabled", true}}, {"p"}, true},
    };
    for (const AccountCase& c : accounts) {
        const MachineAccount a = readMachineAccount(c.record);
        EXPECT_EQ(a.projectIds, c.projectIds) << c.what;
        EXPECT_EQ(a.disabled, c.disabled) << c.what;
        EXPECT_EQ(a.id, "a") << c.what;
    }
    const MachineAccount dated = readMachineAccount({{"Id", "d"},
                                                     {"ExpiresAt", "2026-01-01T00:00:00Z"},
                                                     {"LastAccessedAt", "not a date"},
                                                     {"Name", nullptr}});
    // A date without a usable value is treated differently from a field of the wrong type: the
    // unreadable LastAccessedAt becomes absent and the record is still read.
    EXPECT_EQ(dated.expiresAt, DateTime::utcFromFields(2026, 1, 1));
    EXPECT_EQ(dated.lastAccessedAt, std::nullopt);
    EXPECT_EQ(dated.name, "");

    // A field of the wrong type fails the read.
    const std::pair<const char*, std::function<void()>> wrong[] = {
        {"Disabled 0",
         [] {
             // A number is not accepted in place of a boolean, so 0 does not pass as false.
             readMachineAccount({{"Id", "a"}, {"Disabled", 0}});
         }},
        {"Name 5",
         [] {
             // Only ids may be numbers. A name has to be a text or null, so 5 fails the read.
             readMachineAccount({{"Id", "a"}, {"Name", 5}});
         }},
        {"Key true",
         [&] {
             readSecretItem({{"Id", "s"}, {"Key", true}}, crypto);
         }},
        {"Note {}",
         [&] {
             readSecretItem({{"Id", "s"}, {"Note", json::object()}}, crypto);
         }},
        {"Name []",
         [&] {
             readSecretsProject({{"Id", "p"}, {"Name", json::array()}}, crypto, now);
         }},
        {"Id {}",
         [&] {
             // An id may be a text or a number, but an object has no sensible text form and is
             // refused.
             readSecretsProject({{"Id", json::object()}}, crypto, now);
         }},
        {"a list element", [&] { readSecretsProject(json::array(), crypto, now); }},
    };
    for (const auto& [what, call] : wrong) {
        // One shared code for all of these tells callers that the reply was malformed, as opposed
        // to refused by the server or impossible to decrypt.
        EXPECT_EQ(failureOf(call).code, "invalid_secrets_reply") << what;
    }
}

TEST_F(SecretsTest, RequestBodiesHaveTheFormsTheServerReads) {
    await(service()->createSecretItem("K", "V", QString(), std::nullopt));
    const json created = lastBody("POST", "/api/secrets/items");
    EXPECT_TRUE(created["Note"].is_null()) << "an empty note is sent as null";
    // The field has to be present as well as null. The check comes first because indexing a
    // constant json object with a missing key is not allowed.
    ASSERT_TRUE(created.contains("ProjectId"));
    EXPECT_TRUE(created["ProjectId"].is_null());
    // The json type sorts its keys, so the first one being Key shows the capital spelling and that
    // nothing sorting earlier, such as an Id, was sent.
    EXPECT_EQ(created.begin().key(), "Key");

    // The record must already be on the server, as its stored project is what the update's reply
    // brings back.
    w->server().addSecretItem(
        {{"Id", "s1"}, {"ProjectId", "p"}, {"Key", w->seal("K")}, {"Value", w->seal("V")}});
    const SecretItem updated = await(service()->updateSecretItem("s1", "K2", "V2", QString(), std::nullopt));
    const json update = lastBody("PUT", "/api/secrets/items/s1");
    // Create and update differ here: a new secret sends null for an empty note, while an update
    // sends the empty text.
    EXPECT_EQ(update["Note"], "") << "an empty note clears the server's copy";
    EXPECT_FALSE(update.contains("ProjectId")) << "no project id: the server keeps the secret's project";
    // The project "p" was not part of the request, so it comes from the server's reply. The empty
    // note reads back as absent.
    EXPECT_EQ(updated, (SecretItem{"s1", "p", "K2", "V2", std::nullopt}));
    await(service()->updateSecretItem("s1", "K2", "V2", "n", "q"));
    EXPECT_EQ(lastBody("PUT", "/api/secrets/items/s1")["ProjectId"], "q");

    // The ids are given out of order on purpose. Arrays compare by position, so the check below
    // also shows that they are not sorted on the way.
    const MachineAccountToken token = await(service()->createMachineAccount(
        "ci runner", {"p2", "p1"}, DateTime::utcFromFields(2026, 5, 1, 21, 59, 59, 999)));
    const json account = lastBody("POST", "/api/secrets/machine-accounts");
    // Milliseconds have to survive, since an expiry day ends at 59.999 seconds. Unlike the names
    // of projects and secrets, the account's name travels as plain text.
    EXPECT_EQ(account, json::parse(R"({"Name":"ci runner","ProjectIds":["p2","p1"],
                                       "ExpiresAt":"2026-05-01T21:59:59.999Z"})"));
    EXPECT_EQ(token.token, "ky_sm_p00001_secret1");
    await(service()->createMachineAccount("open", {}, std::nullopt));
    // Without projects or an expiry both fields are still sent, as an empty array and a null.
    EXPECT_EQ(lastBody("POST", "/api/secrets/machine-accounts"),
              json::parse(R"({"Name":"open","ProjectIds":[],"ExpiresAt":null})"));
    const MachineAccount off = await(service()->setMachineAccountDisabled("ma-1", true));
    EXPECT_TRUE(off.disabled);
    // Only the switch is sent, so disabling an account cannot overwrite its name, projects or
    // expiry.
    EXPECT_EQ(lastBody("PUT", "/api/secrets/machine-accounts/ma-1"), json({{"Disabled", true}}));

    for (const RecordedRequest& r : sent()) {
        EXPECT_EQ(r.header("Authorization"), "Bearer " + kAccountToken) << r.path.toStdString();
    }
}

TEST_F(SecretsTest, SecretsAreFetchedForOneProjectOrAllAndListRepliesMayBeEmpty) {
    // The space in the project id has to survive the query string, otherwise the filter would
    // match nothing.
    w->server().addSecretItem({{"Id", "a"}, {"ProjectId", "p 1"}, {"Key", w->seal("A")}});
    w->server().addSecretItem({{"Id", "b"}, {"Key", w->seal("B")}});
    EXPECT_EQ(await(service()->fetchSecretItems(std::nullopt)).size(), 2);
    // No project means no query at all, not an empty parameter.
    EXPECT_EQ(w->services->requestsTo("GET", "/api/secrets/items").back().query, "");
    const QList<SecretItem> one = await(service()->fetchSecretItems(QStringLiteral("p 1")));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].key, "A");

    // A successful reply without a list, or without any body, counts as an empty list.
    w->server().answer("GET", "/api/secrets/projects", FakeReply::json(200, {{"other", json::array()}}));
    EXPECT_TRUE(await(service()->fetchSecretsProjects()).isEmpty());
    w->server().answer("GET", "/api/secrets/projects", FakeReply::empty(200));
    EXPECT_TRUE(await(service()->fetchSecretsProjects()).isEmpty());
    // Here the list is there but its element is a text and not a record, so the read fails.
    w->server().answer("GET", "/api/secrets/projects", FakeReply::json(200, {{"data", {"text"}}}));
    EXPECT_EQ(failureOfTask(service()->fetchSecretsProjects()).code, "invalid_secrets_reply");
    // The nested braces make Data an object and not an array. A list field of the wrong type is an
    // error, while a missing one is merely empty.
    w->server().answer("GET", "/api/secrets/projects", FakeReply::json(200, {{"Data", {{"a", 1}}}}));
    EXPECT_EQ(failureOfTask(service()->fetchSecretsProjects()).code, "invalid_secrets_reply");
    w->server().addMachineAccount({{"Id", "m1"}});
    // The first account is valid and the second has a number for Disabled, so any result at all
    // would have to be a partial list.
    w->server().addMachineAccount({{"Id", "m2"}, {"Disabled", 0}});
    EXPECT_EQ(failureOfTask(service()->fetchMachineAccounts()).code, "invalid_secrets_reply")
        << "one bad element fails the whole list";
    // The same empty body that passes for a list fails here, because the caller needs the id of
    // the new record.
    w->server().answer("POST", "/api/secrets/projects", FakeReply::empty(200));
    EXPECT_EQ(failureOfTask(service()->createSecretsProject("x")).code, "invalid_secrets_reply")
        << "a record was expected";
    w->server().answer("GET", "/api/secrets/items", FakeReply::json(503, {{"message", "down"}}));
    const Failure down = failureOfTask(service()->fetchSecretItems(std::nullopt));
    // A server error keeps its own code, so it can be told apart from a reply that arrived but
    // could not be read.
    EXPECT_NE(down.code, "invalid_secrets_reply");
    EXPECT_FALSE(down.code.isEmpty());
}

TEST_F(SecretsTest, ALockedKeyStoreOrAMissingTokenStopsARequestBeforeItIsSent) {
    w->crypto->wipeKeys();
    EXPECT_TRUE(await(service()->fetchSecretsProjects()).isEmpty()) << "nothing to decrypt";
    w->server().addSecretsProject({{"Id", "p"}, {"Name", w->seal("named")}});
    // A locked store fails the read of a sealed name. A string that an open store cannot decrypt
    // reads as empty instead.
    EXPECT_EQ(failureOfTask(service()->fetchSecretsProjects()).code, "vault_not_unlocked");
    // Counted only now, because the two fetches above did go out: reading a list meets the lock
    // only once there is a record to decrypt.
    const std::size_t before = sent().size();
    EXPECT_EQ(failureOfTask(service()->createSecretsProject("x")).code, "vault_not_unlocked");
    EXPECT_EQ(failureOfTask(service()->createSecretItem("k", "v", std::nullopt, std::nullopt)).code,
              "vault_not_unlocked");
    EXPECT_EQ(sent().size(), before) << "encryption comes first";

    // The key store is still locked, so the two calls below are ones that have nothing to encrypt
    // and are stopped by the missing token alone.
    w->services->store().values.remove("access_token");
    EXPECT_EQ(failureOfTask(service()->fetchMachineAccounts()).code, "not_authenticated");
    EXPECT_EQ(failureOfTask(service()->deleteSecretItem("s")).code, "not_authenticated");
    EXPECT_EQ(sent().size(), before);
}

TEST_F(SecretsTest, IdsArePercentEncodedIntoThePathAndUnsafeOnesAreRefused) {
    w->server().addSecretItem({{"Id", "a/b c?"}, {"Key", w->seal("K")}});
    await(service()->deleteSecretItem(QStringLiteral("a/b c?")));
    // The lookup uses the decoded path, and rawPath shows what was really sent: the slash as %2F,
    // the space as %20 and the question mark as %3F. Unencoded, the slash would split the id into
    // two segments and the question mark would start a query.
    const auto deletes = w->services->requestsTo("DELETE", "/api/secrets/items/a/b c?");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].rawPath, "/api/secrets/items/a%2Fb%20c%3F");
    // The server found the record under the decoded id, so the encoding works in both directions.
    EXPECT_TRUE(w->server().secretItems().empty());

    const std::size_t before = sent().size();
    // An empty id would address the whole collection, and "." or ".." can be resolved away as path
    // segments even when the rest is encoded. The others contain control characters, and 0x85
    // shows that those above ASCII count as well.
    for (const QString& id : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a\nb"),
                              QStringLiteral("tab\there"), QString(QChar(0x85))}) {
        EXPECT_EQ(failureOfTask(service()->deleteSecretsProject(id)).code, "secrets_id_invalid")
            << id.toStdString();
        EXPECT_EQ(failureOfTask(service()->setMachineAccountDisabled(id, true)).code, "secrets_id_invalid");
        // A valid key and value do not help: the id is refused with its own code here too.
        EXPECT_EQ(failureOfTask(service()->updateSecretItem(id, "k", "v", "", std::nullopt)).code,
                  "secrets_id_invalid");
    }
    EXPECT_EQ(sent().size(), before);
}

TEST_F(SecretsTest, AChosenExpiryDayEndsAtItsLastLocalMillisecond) {
    // Where the clocks go forward this day has only 23 hours. Midnight plus 24 hours less a
    // millisecond would land on the 30th at 00:59:59.999, so the end has to be built from the
    // local date.
    const DateTime end = endOfLocalDay(2026, 3, 29); // a day when Europe's clocks change
    const DateTime::Fields f = end.toLocal().fields();
    EXPECT_EQ((std::array{f.year, f.month, f.day, f.hour, f.minute, f.second, f.millisecond}),
              (std::array{2026, 3, 29, 23, 59, 59, 999}));
    EXPECT_EQ(formatSecretsDate(end), "2026-03-29");
    // Three digits follow the seconds when there are no microseconds, and six when there are: 12
    // ms and 345 µs give .012345.
    EXPECT_EQ(formatSecretsTime(DateTime::localFromFields(2025, 3, 1, 14, 5, 9)), "2025-03-01 14:05:09.000");
    EXPECT_EQ(formatSecretsTime(DateTime::localFromFields(2025, 3, 1, 14, 5, 9, 12, 345)),
              "2025-03-01 14:05:09.012345");

    // The mask follows the length between 6 and 32 dots. An empty value still shows 6, and 33 or
    // 100 characters show 32, so very short and very long values do not reveal their length.
    const std::pair<int, int> masks[] = {{0, 6}, {1, 6}, {6, 6}, {20, 20}, {32, 32}, {33, 32}, {100, 32}};
    for (const auto& [length, dots] : masks) {
        EXPECT_EQ(secretValueMask(QString(length, 'x')), QString(dots, QChar(0x2022))) << length;
    }
}

TEST_F(SecretsTest, ListsLoadWhenFirstWatchedAndReloadOnlyAfterAChangeTheServerTook) {
    auto projects = watch(w->c(), secretsProjectsProvider);
    // Watching starts the load at once, so the list is already loading before anything is awaited.
    EXPECT_TRUE(projects->state().loading);
    settleList(projects);
    ASSERT_TRUE(projects->state().data);
    EXPECT_TRUE(projects->state().data->isEmpty()) << "an empty list is data, not an error";
    EXPECT_EQ(w->gets("/api/secrets/projects"), 1);

    const SecretsProject made = await(projects->createProject("Alpha"));
    EXPECT_EQ(made.name, "Alpha");
    // The reload is part of the awaited change, so the new project is in the list as soon as
    // createProject returns.
    EXPECT_EQ(w->gets("/api/secrets/projects"), 2) << "exactly one reload";
    ASSERT_EQ(projects->state().data->size(), 1);
    EXPECT_EQ(projects->state().data->at(0).name, "Alpha");

    // From here on the scripted refusal replaces the server's own handling of new projects.
    w->server().answer("POST", "/api/secrets/projects", FakeReply::json(400, {{"message", "no"}}));
    EXPECT_FALSE(failureOfTask(projects->createProject("Beta")).code.isEmpty());
    EXPECT_EQ(w->gets("/api/secrets/projects"), 2) << "a refused change reloads nothing";
    // The list shown before stays as it was, and the failure goes only to the caller.
    EXPECT_EQ(projects->state().data->size(), 1);

    // The change is taken, the reload fails: the change completes, the list shows the error.
    w->server().answer("GET", "/api/secrets/projects", FakeReply::json(500, {{"message", "x"}}));
    // Returning normally matters here: if the failed reload were thrown, the caller would take the
    // rename for refused and might repeat it.
    await(projects->renameProject(made.id, "Alpha 2"));
    EXPECT_FALSE(projects->state().loading);
    ASSERT_TRUE(projects->state().error);
    EXPECT_EQ(w->server().secretsProject(made.id)["Name"].is_string(), true);
    // Takes the scripted 500 away before the new answer is set up.
    w->services->server->removeRoute("GET", "/api/secrets/projects");
    // The answer is built from the server's own record, so the name read below is the one the
    // rename stored.
    w->server().answer("GET", "/api/secrets/projects",
                       FakeReply::json(200, {{"Data", {w->server().secretsProject(made.id)}}}));
    await(projects->refreshProjects());
    EXPECT_FALSE(projects->state().error) << "a reload that succeeds clears the error";
    // The name decrypts to the new text, which shows that the rename had reached the server
    // although the list could not show it then.
    EXPECT_EQ(projects->state().data->at(0).name, "Alpha 2");
}

TEST_F(SecretsTest, AListLivesWhileWatchedAndEachProjectsSecretsLiveOnTheirOwn) {
    auto first = watch(w->c(), secretsProjectsProvider);
    settleList(first);
    EXPECT_EQ(watch(w->c(), secretsProjectsProvider), first) << "one list while watched";
    // peek gives the list only if it already exists and never creates one, so it can show below
    // that the list is gone.
    EXPECT_EQ(peek(w->c(), secretsProjectsProvider), first);
    // Drops the only lasting handle, as the ones returned in the two checks above were
    // temporaries.
    first.reset();
    EXPECT_EQ(peek(w->c(), secretsProjectsProvider), nullptr) << "gone with its last watcher";
    auto again = watch(w->c(), secretsProjectsProvider);
    settleList(again);
    EXPECT_EQ(w->gets("/api/secrets/projects"), 2) << "fetched anew";

    w->server().addSecretsProject({{"Id", "p1"}, {"Name", w->seal("P")}});
    // The optional project id is the key of the family: no id stands for all secrets, and each id
    // has a list of its own with its own state.
    auto all = watch(w->c(), secretItemsProvider, std::optional<QString>());
    auto inProject = watch(w->c(), secretItemsProvider, std::optional<QString>("p1"));
    settleList(all);
    settleList(inProject);
    EXPECT_NE(all, inProject);

    // From a project's list with no project chosen the secret is filed under that project.
    const SecretItem filed = await(inProject->createSecret("K", "V", std::nullopt, std::nullopt));
    EXPECT_EQ(filed.projectId, "p1");
    EXPECT_EQ(lastBody("POST", "/api/secrets/items")["ProjectId"], "p1");
    // The list that made the change has reloaded itself, so its new secret is there without a
    // refresh.
    EXPECT_EQ(inProject->state().data->size(), 1);
    EXPECT_TRUE(all->state().data->isEmpty()) << "other members keep their data until reloaded";
    // The list of all secrets has no project to fall back on, so the secret stays without one.
    const SecretItem loose = await(all->createSecret("L", "V", std::nullopt, std::nullopt));
    EXPECT_EQ(loose.projectId, std::nullopt);
    // An update with no project sends none, whatever the list.
    await(inProject->updateSecret(filed.id, "K", "V2", "", std::nullopt));
    // Filling in the list's project on an update could move a secret that was filed elsewhere in
    // the meantime. Leaving it out keeps the server's choice.
    EXPECT_FALSE(lastBody("PUT", "/api/secrets/items/" + filed.id).contains("ProjectId"));

    // Any live projects list can make this change. The project was added after this one had
    // loaded, and the call needs only the id.
    await(again->deleteProject("p1"));
    EXPECT_EQ(inProject->state().data->size(), 1) << "deleting a project reloads no secrets list";
    await(inProject->refreshSecrets());
    // Once refreshed, the server has no more secrets for the deleted project, and the list catches
    // up.
    EXPECT_TRUE(inProject->state().data->isEmpty());

    auto accounts = watch(w->c(), machineAccountsProvider);
    settleList(accounts);
    const MachineAccountToken token = await(accounts->createAccount("ci", {}, std::nullopt));
    EXPECT_FALSE(token.token.isEmpty());
    ASSERT_EQ(accounts->state().data->size(), 1);
    // The id is taken from the reloaded list, since createAccount is used here only for its token.
    const QString id = accounts->state().data->at(0).id;
    await(accounts->setAccountDisabled(id, true));
    EXPECT_TRUE(accounts->state().data->at(0).disabled);
    await(accounts->deleteAccount(id));
    EXPECT_TRUE(accounts->state().data->isEmpty());
    // The three loads are the first watch, the second watch and the reload after deleteProject.
    // None came from the changes to secrets or accounts.
    EXPECT_EQ(w->gets("/api/secrets/projects"), 3) << "machine accounts leave the projects alone";
}
