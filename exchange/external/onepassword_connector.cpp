#include "exchange/external/onepassword_connector.h"

#include "exchange/external/external_errors.h"
#include "exchange/external/external_source_error.h"
#include "exchange/external/tool_process_error.h"
#include "platform/bounded_json.h"
#include "platform/bounded_json_sequence.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <qcoro/qcoroprocess.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

namespace kelvory {

namespace {
QString resolveProgram(const QString& program) {
    const QString found =
        program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    const QFileInfo info(found);
    if (found.isEmpty() || !info.isAbsolute() || !info.isFile() || !info.isExecutable()) {
        throw ToolProcessError(QStringLiteral("op_not_found"),
                               QStringLiteral("%1 is not an executable file on the PATH").arg(program));
    }
    return info.absoluteFilePath();
}

[[noreturn]] void invalidItem(const char* key) {
    throw ExternalSourceError(QStringLiteral("op_item_invalid"),
                              QStringLiteral("op item: unexpected type of \"%1\"").arg(QLatin1String(key)));
}

// A text value, absent or null as none; any other type fails.
std::optional<QString> textOf(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        invalidItem(key);
    }
    return QString::fromStdString(it->get<std::string>());
}

// An array of objects, absent or null as empty; any other type fails.
const nlohmann::json& objectsOf(const nlohmann::json& object, const char* key) {
    static const nlohmann::json empty = nlohmann::json::array();
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return empty;
    }
    if (!it->is_array()) {
        invalidItem(key);
    }
    for (const nlohmann::json& element : *it) {
        if (!element.is_object()) {
            invalidItem(key);
        }
    }
    return *it;
}

QString trimmedText(const QString& text) {
    return text.trimmed();
}

// An older tool's answer to "--reveal": a flag it does not know.
bool refusesRevealFlag(const QString& standardError) {
    return standardError.contains(QLatin1String("unknown flag"), Qt::CaseInsensitive) &&
           standardError.contains(QLatin1String("--reveal"));
}

bool holdsConcealedPlaceholder(const VaultItem& item) {
    const auto concealed = [](const OptText& value) { return value && isConcealedPlaceholder(*value); };
    const ItemLogin& login = *item.login;
    return concealed(login.username) || concealed(login.password) || concealed(login.totp) ||
           concealed(item.notes) ||
           std::any_of(login.uris.cbegin(), login.uris.cend(), isConcealedPlaceholder);
}

// What "op --version" prints, trimmed; empty when the tool says nothing usable.
QCoro::Task<QString> toolVersion(OpCliSettings settings) {
    try {
        // Named locals: g++ 12 mishandles braced lists inside a co_await expression.
        const QStringList args{QStringLiteral("--version")};
        const QMap<QString, QString> env;
        const OpCliResult result = co_await runOpCli(settings, args, env);
        // One short line: it goes into a message.
        const QString version = result.standardOutput.trimmed().section(QLatin1Char('\n'), 0, 0);
        co_return result.exitCode == 0 ? version.trimmed().left(40) : QString();
    } catch (const ToolProcessError&) {
        co_return QString();
    }
}

[[noreturn]] void invalidGetOutput() {
    throw ExternalSourceError(QStringLiteral("op_item_get_invalid"),
                              QStringLiteral("op item get did not print items"));
}

// The items "op item get" printed for several: one JSON object after another, or a list of
// them.
std::vector<nlohmann::json> fullItemsOf(const QByteArray& output) {
    std::vector<nlohmann::json> items;
    for (nlohmann::json& value :
         parseBoundedJsonSequence(std::string_view(output.constData(), std::size_t(output.size())))) {
        if (value.is_object()) {
            items.push_back(std::move(value));
            continue;
        }
        for (nlohmann::json& element : value) {
            if (!element.is_object()) {
                invalidGetOutput();
            }
            items.push_back(std::move(element));
        }
    }
    return items;
}
} // namespace

QCoro::Task<OpCliResult> runOpCli(OpCliSettings settings, QStringList arguments,
                                  QMap<QString, QString> environment, std::optional<QByteArray> input) {
    const QString program = resolveProgram(settings.program);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        env.insert(it.key(), it.value());
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(env);
    if (!input) {
        process.setStandardInputFile(QProcess::nullDevice());
    }
    process.setProcessChannelMode(QProcess::SeparateChannels);
    auto watched = qCoro(process);
    const bool started =
        co_await watched.start(input ? QIODevice::ReadWrite : QIODevice::ReadOnly, settings.timeLimit);
    if (!started) {
        throw ToolProcessError(
            QStringLiteral("op_start_failed"),
            QStringLiteral("%1 could not be started: %2").arg(settings.program, process.errorString()));
    }
    if (input) {
        // Written while the tool runs; closing the channel tells it the input is whole.
        process.write(*input);
        process.closeWriteChannel();
    }
    const bool finished = co_await watched.waitForFinished(settings.timeLimit);
    if (!finished) {
        process.kill();
        process.waitForFinished(1000);
        throw ToolProcessError(QStringLiteral("op_timed_out"),
                               QStringLiteral("%1 did not finish in time").arg(settings.program));
    }
    OpCliResult result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    result.standardError = QString::fromUtf8(process.readAllStandardError());
    co_return result;
}

OnePasswordConnector::OnePasswordConnector(std::shared_ptr<ConnectorSecrets> secrets,
                                           std::shared_ptr<const Clock> clock, OpCliSettings settings)
    : m_secrets(std::move(secrets)), m_clock(std::move(clock)), m_settings(std::move(settings)) {}

QCoro::Task<> OnePasswordConnector::signInOnePassword(std::shared_ptr<ConnectorUiContext> context) {
    if (!context->isMounted()) {
        co_return;
    }
    const std::optional<OnePasswordSignIn> signIn = co_await context->askOnePasswordSignIn();
    if (!signIn) {
        co_return;
    }
    QMap<QString, QString> env;
    env.insert(QStringLiteral("OP_ACCOUNT"), signIn->email);
    const QStringList args{QStringLiteral("signin"), QStringLiteral("--account"), signIn->address,
                           QStringLiteral("--raw")};
    const OpCliResult result = co_await runOpCli(m_settings, args, env);
    if (result.exitCode != 0) {
        throw ExternalSourceError(QStringLiteral("op_signin_failed"),
                                  QStringLiteral("op signin failed: ") + trimmedText(result.standardError));
    }
    const QString token = trimmedText(result.standardOutput);
    if (token.isEmpty()) {
        throw ExternalSourceError(QStringLiteral("op_signin_empty_token"),
                                  QStringLiteral("op signin returned empty token"));
    }
    co_await m_secrets->write(onepassword_keys::sessionToken, token);
    co_await m_secrets->write(onepassword_keys::accountUrl, signIn->address);
}

QCoro::Task<bool> OnePasswordConnector::isOnePasswordConnected() {
    const std::optional<QString> token = co_await m_secrets->read(onepassword_keys::sessionToken);
    if (!token || token->isEmpty()) {
        co_return false;
    }
    QMap<QString, QString> env;
    env.insert(QStringLiteral("OP_SESSION"), *token);
    const QStringList args{QStringLiteral("whoami")};
    try {
        const OpCliResult result = co_await runOpCli(m_settings, args, env);
        co_return result.exitCode == 0;
    } catch (const ToolProcessError&) {
        co_return false;
    }
}

QCoro::Task<QString> OnePasswordConnector::onePasswordToken() {
    const std::optional<QString> token = co_await m_secrets->read(onepassword_keys::sessionToken);
    if (!token || token->isEmpty()) {
        throw ExternalStateError(external_error::onePasswordNotConnected,
                                 QStringLiteral("1Password not connected"));
    }
    co_return *token;
}

QCoro::Task<QList<VaultItem>> OnePasswordConnector::fetchOnePasswordItems() {
    const QString token = co_await onePasswordToken();
    QMap<QString, QString> env;
    env.insert(QStringLiteral("OP_SESSION"), token);
    const QStringList listArgs{QStringLiteral("item"), QStringLiteral("list"),
                               QStringLiteral("--format=json")};
    const OpCliResult listed = co_await runOpCli(m_settings, listArgs, env);
    if (listed.exitCode != 0) {
        throw ExternalSourceError(QStringLiteral("op_item_list_failed"),
                                  QStringLiteral("op item list failed: ") +
                                      trimmedText(listed.standardError));
    }
    const QByteArray listText = listed.standardOutput.toUtf8();
    const nlohmann::json list = parseBoundedJson(std::string_view(listText.constData(), listText.size()));
    if (!list.is_array()) {
        throw ExternalSourceError(QStringLiteral("op_item_list_invalid"),
                                  QStringLiteral("op item list did not print a list"));
    }
    for (const nlohmann::json& element : list) {
        if (!element.is_object()) {
            throw ExternalSourceError(QStringLiteral("op_item_list_invalid"),
                                      QStringLiteral("op item list printed a non-object item"));
        }
    }
    if (list.empty()) {
        co_return QList<VaultItem>{};
    }

    // The list holds summaries only; the fields come from one further call that reads the
    // list the first printed on its standard input. From 2.30 on the tool prints a placeholder
    // in place of every concealed value unless asked to reveal them; the releases before refuse
    // that flag as unknown, and print the values without it.
    QStringList getArgs{QStringLiteral("item"), QStringLiteral("get"), QStringLiteral("-"),
                        QStringLiteral("--format=json"), QStringLiteral("--reveal")};
    OpCliResult fetched = co_await runOpCli(m_settings, getArgs, env, listText);
    if (fetched.exitCode != 0 && refusesRevealFlag(fetched.standardError)) {
        getArgs.removeLast();
        fetched = co_await runOpCli(m_settings, getArgs, env, listText);
    }
    if (fetched.exitCode != 0) {
        throw ExternalSourceError(QStringLiteral("op_item_get_failed"),
                                  QStringLiteral("op item get failed: ") +
                                      trimmedText(fetched.standardError));
    }
    std::map<QString, nlohmann::json> full;
    for (nlohmann::json& item : fullItemsOf(fetched.standardOutput.toUtf8())) {
        const std::optional<QString> id = textOf(item, "id");
        if (id && !id->isEmpty()) {
            full.emplace(*id, std::move(item));
        }
    }

    const DateTime now = m_clock->now();
    QList<VaultItem> items;
    for (const nlohmann::json& summary : list) {
        const std::optional<QString> id = textOf(summary, "id");
        if (!id || id->isEmpty()) {
            // Nothing to ask the tool for: the summary is all there is.
            items.append(onePasswordItemToItem(summary, now));
            continue;
        }
        const auto it = full.find(*id);
        if (it == full.end()) {
            throw ExternalSourceError(QStringLiteral("op_item_get_incomplete"),
                                      QStringLiteral("op item get gave no item %1").arg(*id));
        }
        items.append(onePasswordItemToItem(it->second, now));
    }
    if (std::any_of(items.cbegin(), items.cend(), holdsConcealedPlaceholder)) {
        const QString version = co_await toolVersion(m_settings);
        throw OnePasswordValuesConcealed(version);
    }
    co_return items;
}

QCoro::Task<> OnePasswordConnector::disconnectOnePassword() {
    co_await m_secrets->remove(onepassword_keys::sessionToken);
    co_await m_secrets->remove(onepassword_keys::accountUrl);
}

VaultItem onePasswordItemToItem(const nlohmann::json& map, const DateTime& now) {
    VaultItem item;
    item.id = textOf(map, "id").value_or(QString());
    item.type = CipherType::login;
    item.name = textOf(map, "title").value_or(QString());
    ItemLogin login;
    std::optional<QString> notesField;
    for (const nlohmann::json& field : objectsOf(map, "fields")) {
        const std::optional<QString> purpose = textOf(field, "purpose");
        const std::optional<QString> type = textOf(field, "type");
        const std::optional<QString> value = textOf(field, "value");
        if (purpose == QLatin1String("USERNAME")) {
            login.username = value;
        } else if (purpose == QLatin1String("PASSWORD")) {
            login.password = value;
        } else if (purpose == QLatin1String("NOTES")) {
            notesField = value;
        } else if (type == QLatin1String("OTP") && !login.totp && value && !value->isEmpty()) {
            // The secret or its "otpauth://" address, as the item holds it.
            login.totp = value;
        }
    }
    for (const nlohmann::json& url : objectsOf(map, "urls")) {
        const std::optional<QString> href = textOf(url, "href");
        if (href && !href->isEmpty()) {
            login.uris << *href;
        }
    }
    item.login = std::move(login);
    std::optional<QString> notes = textOf(map, "notes");
    if (!notes || notes->isEmpty()) {
        notes = notesField;
    }
    if (notes && !notes->isEmpty()) {
        item.notes = notes;
    }
    item.revisionDate = now;
    return item;
}

bool isConcealedPlaceholder(const QString& value) {
    const QString text = value.trimmed();
    return text.startsWith(QLatin1String("[use 'op item get ")) &&
           text.endsWith(QLatin1String("--reveal' to reveal the value]"));
}

OnePasswordValuesConcealed::OnePasswordValuesConcealed(QString toolVersion)
    : ExternalSourceError(
          QStringLiteral("op_values_concealed"),
          QStringLiteral("op %1 printed concealed values without revealing them")
              .arg(toolVersion.isEmpty() ? QStringLiteral("(unknown version)") : toolVersion)),
      m_toolVersion(std::move(toolVersion)) {}

const Provider<OpCliSettings> opCliSettingsProvider{
    "opCliSettingsProvider", [](ProviderContainer&) { return std::make_shared<OpCliSettings>(); }};

const Provider<OnePasswordConnector> onePasswordConnectorProvider{
    "onePasswordConnectorProvider", [](ProviderContainer& c) {
        return std::make_shared<OnePasswordConnector>(c.read(connectorSecretsProvider), c.read(clockProvider),
                                                      *c.read(opCliSettingsProvider));
    }};

} // namespace kelvory
