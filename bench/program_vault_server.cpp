// The vault server the real program signs in to in bench/program_memory.sh: an account whose
// vault holds a generated set of logins, over TLS on loopback with a certificate made for the
// run (the program reaches it through a pin, as a user's own server):
//   program_vault_server <folder> <e-mail> <master password> <items>
// It writes <folder>/server.json once it listens: {"url", "pin"}, and the method and path of
// each request to <folder>/requests.log, as the smoke tests' fake server does, so the same
// driver starts either. The sync reply is made once; the program's memory is measured, not
// the server's. It runs until it is killed.
#include "core/key_derivation.h"
#include "tests/support/await.h"
#include "tests/support/fake_account_server.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/generated_vault.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>

using namespace kelvory;
using namespace kelvory::test;

namespace {

constexpr int kIterations = 5000;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool counted = false;
    const int items = args.size() == 5 ? args[4].toInt(&counted) : 0;
    if (!counted || items < 0) {
        std::fprintf(stderr, "usage: program_vault_server <folder> <e-mail> <master password> <items>\n");
        return 2;
    }
    const QDir dir(args[1]);
    const QString email = args[2].toLower();
    const SecureBytes password = SecureBytes::fromString(args[3].toStdString());

    const SecureBytes masterKey =
        await(deriveMasterKey(email.toUtf8(), {.kdf = 0, .kdfIterations = kIterations}, password.clone()));
    GeneratedVault vault = generateVault(items, 20, &masterKey);
    vault.reply["profile"]["email"] = email.toStdString();
    FakeReply sync;
    sync.body = QByteArray::fromStdString(vault.reply.dump());
    vault.reply = OrderedJson();

    const TestCertificate cert = makeTestCertificate(dir.path(), QStringLiteral("vault"));
    FakeVaultServer server(FakeVaultServer::Options{.tls = &cert});
    FakeIdentity::Account account;
    account.email = email;
    account.kdf = {
        {"kdf", 0}, {"kdfIterations", kIterations}, {"kdfMemory", nullptr}, {"kdfParallelism", nullptr}};
    account.passwordHash = hashMasterPassword(masterKey, password.span());
    account.protectedKey = vault.protectedKey;
    FakeIdentity identity(server, account);
    FakeAccountServer accountRoutes(server, QStringLiteral("unused"));
    accountRoutes.authorise = [&identity](const RecordedRequest& r) { return identity.authorised(r); };
    server.route(QStringLiteral("GET"), QStringLiteral("/api/sync"), [&](const RecordedRequest& r) {
        return identity.authorised(r) ? sync : FakeReply::json(401, {{"message", "Unauthorized"}});
    });

    QFile requestLog(dir.filePath(QStringLiteral("requests.log")));
    if (!requestLog.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        std::fprintf(stderr, "program_vault_server: cannot write requests.log\n");
        return 1;
    }
    std::size_t logged = 0;
    QTimer reporter;
    QObject::connect(&reporter, &QTimer::timeout, [&] {
        const std::vector<RecordedRequest> requests = server.requests();
        for (; logged < requests.size(); ++logged) {
            requestLog.write((requests[logged].method + u' ' + requests[logged].path + u'\n').toUtf8());
        }
    });
    reporter.start(200);

    QSaveFile info(dir.filePath(QStringLiteral("server.json")));
    if (!info.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "program_vault_server: cannot write server.json\n");
        return 1;
    }
    info.write(QByteArray::fromStdString(
        nlohmann::json{{"url", server.baseUrl().toStdString()}, {"pin", cert.sha256Hex.toStdString()}}
            .dump()));
    if (!info.commit()) {
        std::fprintf(stderr, "program_vault_server: cannot write server.json\n");
        return 1;
    }
    return app.exec();
}
