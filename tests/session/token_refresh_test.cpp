/*
 * Checks that a token refresh which gets no answer ends at a time limit and logs one line. The
 * first half stalls the grant after the server accepted it, the second stalls the TLS handshake,
 * so the receive and connect limits are each reached separately.
 */
#include "session/auth/token_refresh.h"
#include "session/server/http_clients.h"
#include "session/server/server_config.h"

#include "tests/session/session_fixture.h"
#include "tests/support/await.h"
#include "tests/support/failures.h"
#include "tests/support/fake_vault_server.h"

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

TEST(TokenRefresh, AGrantThatStallsEndsAtTheVaultClientsLimitsAndThe401ReachesTheCaller) {
    FakeVaultServer server;
    server.route("GET", "/api/sync", FakeReply::json(401, {}));
    server.route("POST", "/identity/connect/token", FakeReply::hangForever());
    SessionWorld world;
    world.store->values = {{"server_internal_url", server.baseUrl()},
                           {"access_token", "old-access"},
                           {"refresh_token", "old-refresh"}};
    await(world.c().read(ServerConfigProvider)->ready());
    HttpRequest sync;
    sync.path = "/api/sync";
    std::optional<HttpError> e;
    QStringList lines;
    {
        // The 20000 ms given to await is above the 10 s limit, so the client's own timeout ends
        // the wait first.
        LogCapture log;
        // The server accepted the grant and holds it: the vault client's receive limit (10 s).
        e = thrownBy<HttpError>([&] { await(createApiClient(world.c())->send(sync), 20000); });
        // Copied out because the capture ends with this block.
        lines = log.lines;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status(), 401);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("receiveTimeout")) << lines[0].toStdString();
    // A timeout says nothing about the token's validity, so it stays stored for a later refresh.
    EXPECT_EQ(world.store->values.value("refresh_token"), "old-refresh");

    // A TLS handshake that never completes ends at the configured connect limit.
    SilentServer silent;
    SessionWorld tls;
    const QString url = QStringLiteral("https://127.0.0.1:%1").arg(silent.port());
    tls.store->values = {
        {"server_internal_url", url}, {"server_connect_timeout", "1"}, {"refresh_token", "old-refresh"}};
    await(tls.c().read(ServerConfigProvider)->ready());
    {
        LogCapture log;
        EXPECT_FALSE(await(refreshAccessToken(tls.c(), url), 5000));
        lines = log.lines;
    }
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("connectionTimeout")) << lines[0].toStdString();
    // One connection shows that the timed-out handshake was not tried again.
    EXPECT_EQ(silent.connections(), 1);
}
