#pragma once

#include "exchange/external/connector_secrets.h"
#include "exchange/external/external_errors.h"
#include "exchange/external/external_source_error.h"
#include "exchange/external/external_vault_connector.h"
#include "exchange/external/tool_process_error.h"
#include "platform/clock.h"

#include <QMap>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace kelvory {

namespace onepassword_keys {
inline const QString sessionToken = QStringLiteral("op_session_token");
inline const QString accountUrl = QStringLiteral("op_account_url");
} // namespace onepassword_keys

// One run of the 1Password command-line tool.
struct OpCliResult {
    int exitCode = 0;
    QString standardOutput;
    QString standardError;
};

// How the tool is found and run. The program name is looked up on the PATH once per run and
// must be a regular executable file there; the tool gets a time limit, and no standard input
// unless a call hands it some.
struct OpCliSettings {
    QString program = QStringLiteral("op");
    std::chrono::milliseconds timeLimit{120'000};
};

// Runs the tool directly (no shell) with the argument list and the app's environment plus
// the given variables, and the input, when given, on its standard input; output decoded as
// UTF-8. Throws ToolProcessError when the tool cannot be found or started, or does not end
// within the time limit.
QCoro::Task<OpCliResult> runOpCli(OpCliSettings settings, QStringList arguments,
                                  QMap<QString, QString> environment,
                                  std::optional<QByteArray> input = std::nullopt);

// The 1Password source, through the user's own "op" tool: it signs in and prints a session
// token, which is stored and handed back to the tool on every later call. No account
// password passes through the app.
class OnePasswordConnector final : public ExternalVaultConnector {
public:
    OnePasswordConnector(std::shared_ptr<ConnectorSecrets> secrets, std::shared_ptr<const Clock> clock,
                         OpCliSettings settings = {});

    ThirdPartyProviderType kind() const override { return ThirdPartyProviderType::onePassword; }
    QCoro::Task<bool> isConnected() override { return isOnePasswordConnected(); }
    QCoro::Task<> connect(std::shared_ptr<ConnectorUiContext> context) override {
        return signInOnePassword(std::move(context));
    }
    QCoro::Task<> disconnect() override { return disconnectOnePassword(); }
    QCoro::Task<QList<VaultItem>> fetchItems() override { return fetchOnePasswordItems(); }

    QCoro::Task<> signInOnePassword(std::shared_ptr<ConnectorUiContext> context);
    // A stored token that "op whoami" accepts; a tool that cannot run reads false.
    QCoro::Task<bool> isOnePasswordConnected();
    QCoro::Task<QList<VaultItem>> fetchOnePasswordItems();
    QCoro::Task<> disconnectOnePassword();
    // The stored token; ExternalStateError "1Password not connected" without one.
    QCoro::Task<QString> onePasswordToken();

private:
    std::shared_ptr<ConnectorSecrets> m_secrets;
    std::shared_ptr<const Clock> m_clock;
    OpCliSettings m_settings;
};

// One item as the tool gives it in full ("op item get") as an item of the vault's type for its
// category: logins and passwords as logins (the last user name and password fields, the first
// one-time password, every address of "urls" with the one marked primary first), credit cards
// as cards, identities as identities, SSH keys as SSH keys, secure notes and every category the
// vault has no type of as notes. Every field with a value that the type has no place for
// becomes a custom field (hidden when concealed, and for further one-time passwords); the
// notes come from "notes" or else from its notes field. A value of the wrong JSON type fails
// with ExternalSourceError "op_item_invalid".
VaultItem onePasswordItemToItem(const nlohmann::json& map, const DateTime& now);

// Whether a value is the text the tool prints in place of a concealed one ("[use 'op item get
// <id> --reveal' to reveal the value]").
bool isConcealedPlaceholder(const QString& value);

// The tool printed its placeholder where a concealed value belongs: the fetch fails and nothing
// of it is stored. The version is the tool's own ("op --version"), empty when it gave none.
class OnePasswordValuesConcealed : public ExternalSourceError {
public:
    explicit OnePasswordValuesConcealed(QString toolVersion);
    const QString& toolVersion() const { return m_toolVersion; }

private:
    QString m_toolVersion;
};

// The connector with the connectors' secure store; the settings of the tool are its own
// provider so tests can point it at a stand-in.
extern const Provider<OpCliSettings> opCliSettingsProvider;
extern const Provider<OnePasswordConnector> onePasswordConnectorProvider;

} // namespace kelvory
