// A vault server on loopback for the smoke test of the real program, over TLS with a
// certificate made for the run (the program reaches it through a pin, as a user's own server):
//   fake_vault_server <folder> <e-mail> <master password> [marked]
// The account is made by the independent peer; the program signs in to it with the e-mail and
// password. With "marked" the account's vault holds one item of each type whose every text
// starts with a random marker prefix, and a folder named by the marker. Items and folders the
// program creates are kept and synced back, as a server keeps them.
// It writes <folder>/server.json once it listens: {"url", "pin", "userKey", "prefix"},
// <folder>/received.json whenever the program has created more: {"items": [sealed names],
// "folders": [sealed names]}, and the method and path of each request to <folder>/requests.log.
// It runs until it is killed.
#include "tests/support/fake_vault_server.h"
#include "core/crypto.h"
#include "core/key_derivation.h"
#include "tests/support/await.h"
#include "tests/support/creates_kept.h"
#include "tests/support/fake_account_server.h"
#include "tests/support/memory_markers.h"
#include "tests/support/peer_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace kelvory;
using namespace kelvory::test;

namespace {

constexpr int kIterations = 5000;

bool writeJson(const QString& path, const nlohmann::json& value) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(QByteArray::fromStdString(value.dump()));
    return file.commit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4 || (args.size() == 5 && args[4] != "marked") || args.size() > 5) {
        std::fprintf(stderr, "usage: fake_vault_server <folder> <e-mail> <master password> [marked]\n");
        return 2;
    }
    const QDir dir(args[1]);
    const QString email = args[2];
    const QString password = args[3];
    const bool marked = args.size() == 5;
    const nlohmann::json kdf = {
        {"kdf", 0}, {"kdfIterations", kIterations}, {"kdfMemory", nullptr}, {"kdfParallelism", nullptr}};

    const nlohmann::json made = runPeer(
        QStringLiteral("vault_crypto_peer.py"), {QStringLiteral("make-account")},
        {{"email", email.toLower().toStdString()}, {"password", password.toStdString()}, {"params", kdf}});
    if (!made.is_object()) {
        std::fprintf(stderr, "fake_vault_server: the peer made no account\n");
        return 1;
    }
    const QString protectedKey = QString::fromStdString(made["protectedKey"].get<std::string>());

    const TestCertificate cert = makeTestCertificate(dir.path(), QStringLiteral("vault"));
    FakeVaultServer server(FakeVaultServer::Options{.tls = &cert});
    FakeIdentity::Account account;
    account.email = email.toLower();
    account.kdf = kdf;
    account.passwordHash = QString::fromStdString(made["passwordHash"].get<std::string>());
    account.protectedKey = protectedKey;
    FakeIdentity identity(server, account);
    FakeAccountServer accountRoutes(server, QStringLiteral("unused"));
    accountRoutes.authorise = [&identity](const RecordedRequest& r) { return identity.authorised(r); };

    MemoryMarkers markers;
    OrderedJson ciphers = OrderedJson::array();
    nlohmann::json folders = nlohmann::json::array();
    if (marked) {
        Crypto keys;
        keys.setMasterKey(
            await(deriveMasterKey(email.toLower().toUtf8(), {.kdf = 0, .kdfIterations = kIterations},
                                  SecureBytes::fromString(password.toStdString()))));
        keys.unlockUserKey(protectedKey);
        ciphers = markedCiphers(markers, keys);
        folders.push_back({{"id", "marked-folder"},
                           {"name", keys.encryptString(markers.marker("folder-name")).toStdString()},
                           {"revisionDate", "2026-01-01T00:00:00.000Z"}});
    }

    CreatesKept creates;
    creates.serveCreatesOn(server);
    // What the program has created so far, written out whenever it grows.
    const QString received = dir.filePath(QStringLiteral("received.json"));
    std::size_t reported = 0;
    std::size_t logged = 0;
    QFile requestLog(dir.filePath(QStringLiteral("requests.log")));
    if (!requestLog.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        std::fprintf(stderr, "fake_vault_server: cannot write requests.log\n");
        return 1;
    }
    QTimer reporter;
    QObject::connect(&reporter, &QTimer::timeout, [&] {
        const std::vector<RecordedRequest> requests = server.requests();
        for (; logged < requests.size(); ++logged) {
            requestLog.write((requests[logged].method + u' ' + requests[logged].path + u'\n').toUtf8());
        }
        if (creates.acceptedItems.size() + creates.folderNames.size() == reported) {
            return;
        }
        reported = creates.acceptedItems.size() + creates.folderNames.size();
        nlohmann::json items = nlohmann::json::array();
        for (const auto& item : creates.acceptedItems) {
            items.push_back(item.value("name", ""));
        }
        nlohmann::json names = nlohmann::json::array();
        for (const auto& [id, name] : creates.folderNames) {
            names.push_back(name);
        }
        writeJson(received, {{"items", items}, {"folders", names}});
    });
    reporter.start(200);
    server.route(QStringLiteral("GET"), QStringLiteral("/api/sync"), [&](const RecordedRequest& r) {
        if (!identity.authorised(r)) {
            return FakeReply::json(401, {{"message", "Unauthorized"}});
        }
        nlohmann::json allFolders = folders;
        for (const auto& [id, name] : creates.folderNames) {
            allFolders.push_back({{"id", id}, {"name", name}, {"revisionDate", "2026-02-01T00:00:00.000Z"}});
        }
        nlohmann::json allCiphers = nlohmann::json::parse(ciphers.dump());
        for (const auto& item : creates.acceptedItems) {
            allCiphers.push_back(item);
        }
        return FakeReply::json(200, {{"profile",
                                      {{"id", "user-1"},
                                       {"email", account.email.toStdString()},
                                       {"key", protectedKey.toStdString()},
                                       {"privateKey", nullptr},
                                       {"organizations", nlohmann::json::array()}}},
                                     {"folders", allFolders},
                                     {"collections", nlohmann::json::array()},
                                     {"ciphers", allCiphers},
                                     {"object", "sync"}});
    });

    if (!writeJson(dir.filePath(QStringLiteral("server.json")),
                   {{"url", server.baseUrl().toStdString()},
                    {"pin", cert.sha256Hex.toStdString()},
                    {"userKey", made["userKey"].get<std::string>()},
                    {"prefix", marked ? markers.marker("").toStdString() : std::string()}})) {
        std::fprintf(stderr, "fake_vault_server: cannot write server.json\n");
        return 1;
    }
    return app.exec();
}
