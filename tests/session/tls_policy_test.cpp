/*
 * Sends GETs to local TLS servers and checks how the client's verdict on a certificate follows
 * from the platform's authorities, the self-signed switch and the pinned fingerprint. The
 * certificates are made once for the suite; a test starts a server with one of them, builds a
 * ServerConfig with configFor and reads the verdict from outcome. There, nullopt means the request
 * went through and badCertificate that the server was refused. The test for learning a pin also
 * passes a ServerConfigNotifier, which carries the pin on to the store and to other clients.
 */
#include "session/server/http_clients.h"
#include "session/server/server_config.h"

#include "tests/session/session_fixture.h"
#include "tests/support/await.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/test_paths.h"

#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

namespace {

class TlsPolicy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder comes first because the certificates are written into it, and the CA comes
        // before the certificate it signs.
        s_dir = new QTemporaryDir;
        s_server = new TestCertificate(makeTestCertificate(s_dir->path(), "server"));
        s_other = new TestCertificate(makeTestCertificate(s_dir->path(), "other"));
        s_ca = new TestCertificate(makeTestCa(s_dir->path(), "ca"));
        s_trusted = new TestCertificate(makeTestCertificate(s_dir->path(), "trusted", s_ca));
    }
    static void TearDownTestSuite() {
        delete s_server;
        delete s_other;
        delete s_ca;
        delete s_trusted;
        // Deleting the QTemporaryDir removes the folder with the certificate files, so it goes
        // last.
        delete s_dir;
    }

    // The outcome of one GET through a client built under the given configuration.
    static std::optional<HttpErrorKind> outcome(const QString& url, const std::optional<ServerConfig>& config,
                                                ServerConfigNotifier* notifier = nullptr) {
        auto client = createVaultClientWithoutRefresh(config, notifier);
        try {
            await(client->get(url + "/api/health/ping"));
        } catch (const HttpError& e) {
            // Only an HttpError becomes a result; another exception type leaves the helper and
            // fails the test.
            return e.kind();
        }
        return std::nullopt;
    }

    static ServerConfig configFor(const QString& url, bool selfSigned, std::optional<QString> pin) {
        ServerConfig c;
        c.internalUrl = url;
        c.allowSelfSignedCerts = selfSigned;
        c.pinnedCertSha256 = std::move(pin);
        return c;
    }

    static QTemporaryDir* s_dir;
    static TestCertificate* s_server;
    static TestCertificate* s_other;
    static TestCertificate* s_ca;
    static TestCertificate* s_trusted;
};
QTemporaryDir* TlsPolicy::s_dir = nullptr;
TestCertificate* TlsPolicy::s_server = nullptr;
TestCertificate* TlsPolicy::s_other = nullptr;
TestCertificate* TlsPolicy::s_ca = nullptr;
TestCertificate* TlsPolicy::s_trusted = nullptr;

// Trusts the test CA as if it were one of the platform's authorities, for one test.
class TrustedCa {
public:
    // The default is copied before it is changed, so the destructor can put back exactly what was
    // there.
    explicit TrustedCa(const TestCertificate& ca) : m_saved(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration c = m_saved;
        c.addCaCertificates(ca.certFile);
        // This default is process-wide, so the object has to exist before the request is made and
        // stay alive until it ends.
        QSslConfiguration::setDefaultConfiguration(c);
    }
    ~TrustedCa() { QSslConfiguration::setDefaultConfiguration(m_saved); }

private:
    QSslConfiguration m_saved;
};

} // namespace

TEST_F(TlsPolicy, APinTypedAsOpensslPrintsItMatchesOnlyThatCertificate) {
    FakeVaultServer server({.tls = s_server});
    server.route("GET", "/api/health/ping", FakeReply::empty(200));
    // Without colons the replacement below would change nothing, and the check with blanks would
    // prove nothing about separators.
    ASSERT_TRUE(s_server->opensslFingerprint.contains(':'));
    const QString url = server.baseUrl();
    EXPECT_EQ(outcome(url, configFor(url, false, s_server->opensslFingerprint)), std::nullopt);
    // A pin such as "AB:CD" becomes "ab cd" here: neither the separator nor the letter case may
    // matter.
    QString blanks = s_server->opensslFingerprint;
    blanks.replace(':', ' ');
    EXPECT_EQ(outcome(url, configFor(url, false, blanks.toLower())), std::nullopt);
    // Self-signed certificates are allowed here, yet a pin that doesn't match still refuses the
    // server.
    EXPECT_EQ(outcome(url, configFor(url, true, s_other->opensslFingerprint)), HttpErrorKind::badCertificate);
}

TEST_F(TlsPolicy, APinRefusesACertificateThePlatformTrusts) {
    TrustedCa trust(*s_ca);
    FakeVaultServer server({.tls = s_trusted});
    server.route("GET", "/api/health/ping", FakeReply::empty(200));
    const QString url = server.baseUrl();
    // Both off: the platform alone decides, and it trusts the CA.
    EXPECT_EQ(outcome(url, configFor(url, false, std::nullopt)), std::nullopt);
    // The chain is still good for the platform, so this refusal can come only from the pin.
    EXPECT_EQ(outcome(url, configFor(url, false, s_other->sha256Hex)), HttpErrorKind::badCertificate);
    EXPECT_EQ(outcome(url, configFor(url, false, s_trusted->sha256Hex.toUpper())), std::nullopt);
}

TEST_F(TlsPolicy, WithoutSelfSignedOrPinThePlatformRefusesASelfSignedServer) {
    FakeVaultServer server({.tls = s_server});
    server.route("GET", "/api/health/ping", FakeReply::empty(200));
    EXPECT_EQ(outcome(server.baseUrl(), configFor(server.baseUrl(), false, std::nullopt)),
              HttpErrorKind::badCertificate);
    // No configuration at all is as strict as one with both settings off.
    EXPECT_EQ(outcome(server.baseUrl(), std::nullopt), HttpErrorKind::badCertificate);
}

TEST_F(TlsPolicy, SelfSignedWithoutPinTrustsTheFirstCertificateAndPinsIt) {
    FakeVaultServer first({.tls = s_server});
    first.route("GET", "/api/health/ping", FakeReply::empty(200));
    SessionWorld world;
    world.store->values = {{"server_internal_url", first.baseUrl()}, {"server_allow_self_signed", "true"}};
    auto notifier = world.c().read(ServerConfigProvider);
    // The stored settings have to be loaded before value() is used below.
    await(notifier->ready());

    // The store holds no pin yet, so this client starts without one and learns it through the
    // notifier.
    EXPECT_EQ(outcome(first.baseUrl(), notifier->value(), notifier.get()), std::nullopt);
    EXPECT_EQ(notifier->value()->pinnedCertSha256, s_server->sha256Hex);
    // The pin must reach the store as well as the value in memory, or it would not outlast the
    // session.
    EXPECT_EQ(world.store->values.value("server_pinned_cert_sha256"), s_server->sha256Hex);

    // Someone else answering with another certificate is now refused, also by a client that
    // was built before the pin was learnt.
    FakeVaultServer impostor({.tls = s_other});
    impostor.route("GET", "/api/health/ping", FakeReply::empty(200));
    // A copy without the pin stands in for the older client's configuration; the notifier still
    // holds the pin, so the refusal has to come from there.
    ServerConfig stale = *notifier->value();
    stale.pinnedCertSha256.reset();
    EXPECT_EQ(outcome(impostor.baseUrl(), stale, notifier.get()), HttpErrorKind::badCertificate);
    EXPECT_EQ(outcome(impostor.baseUrl(), notifier->value(), notifier.get()), HttpErrorKind::badCertificate);
    // The refusal falls before any HTTP request is sent, so the other server never sees one.
    EXPECT_TRUE(impostor.requests().empty());
    // The refused attempts must not have replaced the learnt pin.
    EXPECT_EQ(outcome(first.baseUrl(), notifier->value(), notifier.get()), std::nullopt);
}

TEST_F(TlsPolicy, AnIndependentPythonTlsPeerIsReachedUnderItsOpensslFingerprintOnly) {
    QProcess peer;
    peer.start(systemPython(),
               {sourceDir() + "/tests/peers/tls_http_server.py", s_server->certFile, s_server->keyFile});
    ASSERT_TRUE(peer.waitForStarted(10000));
    // The peer's first output line is its port, so waiting for output also waits until the port is
    // known.
    ASSERT_TRUE(peer.waitForReadyRead(20000)) << peer.readAllStandardError().toStdString();
    const int port = peer.readLine().trimmed().toInt();
    // toInt() gives 0 for text that is not a number, so this also catches an unexpected first
    // line.
    ASSERT_GT(port, 0);
    const QString url = QStringLiteral("https://127.0.0.1:%1").arg(port);

    // The identity client comes from another factory than the one in outcome, and has to honour
    // the pin too.
    auto client = createIdentityClient(url, configFor(url, false, s_server->opensslFingerprint));
    const auto answer = await(client->postJson("/identity/accounts/prelogin", {{"email", "a@b.c"}}));
    EXPECT_EQ(nlohmann::json::parse(answer.body.toStdString())["kdfIterations"], 600000);
    EXPECT_EQ(outcome(url, configFor(url, false, s_other->opensslFingerprint)),
              HttpErrorKind::badCertificate);
    EXPECT_EQ(outcome(url, configFor(url, false, std::nullopt)), HttpErrorKind::badCertificate);
    peer.kill();
    peer.waitForFinished(5000);
}
