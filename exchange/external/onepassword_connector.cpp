/*
 * Imports a 1Password account's items by running the "op" command-line tool and turning the JSON
 * it prints into vault items. Signing in has to come first: it stores a session token, which the
 * later calls read back and hand to the tool in its environment. A fetch lists the items, feeds
 * that list to a second call for the full items, matches the two by id and converts one item after
 * another. In the conversion the fields are first flattened into a working list; the part builders
 * then mark what they use as taken, and what is left with a value becomes custom fields. Process
 * trouble is thrown as ToolProcessError, unusable answers of the tool as ExternalSourceError.
 */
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
#include <QRegularExpression>
#include <QStandardPaths>

#include <qcoro/qcoroprocess.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

namespace kelvory {

namespace {
// A name without a slash is looked up on the PATH; one with a slash is taken as a path and must be
// absolute, so "op" can resolve while "./op" is refused. A directory or a file without execute
// permission fails the same way as a missing one.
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

// The message names the key and leaves the value out, as the value may be a secret. Being
// noreturn, it lets callers go on after their type check as if the check had passed.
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
    // Static because the function returns a reference: a local empty array would be gone when the
    // caller loops over it. In the other case the reference points into the caller's object, which
    // must outlive its use.
    static const nlohmann::json empty = nlohmann::json::array();
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return empty;
    }
    if (!it->is_array()) {
        invalidItem(key);
    }
    // Checking the elements here lets callers look up keys in each one without testing its type
    // again.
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
    // Both texts must be there, so that a failure over something else that merely mentions the
    // flag is not answered with a second run.
    return standardError.contains(QLatin1String("unknown flag"), Qt::CaseInsensitive) &&
           standardError.contains(QLatin1String("--reveal"));
}

// Every value the item took from the tool, in whichever part it went.
bool holdsConcealedPlaceholder(const VaultItem& item) {
    // A value that is none counts as not concealed.
    const auto concealed = [](const OptText& value) { return value && isConcealedPlaceholder(*value); };
    // Notes and custom fields are looked at whatever the item's type, since each type can carry
    // them; the parts below exist just for their own type.
    if (concealed(item.notes) || std::any_of(item.fields.cbegin(), item.fields.cend(),
                                             [&](const CustomField& f) { return concealed(f.value); })) {
        return true;
    }
    if (item.login) {
        const ItemLogin& login = *item.login;
        if (concealed(login.username) || concealed(login.password) || concealed(login.totp) ||
            std::any_of(login.uris.cbegin(), login.uris.cend(), isConcealedPlaceholder)) {
            return true;
        }
    }
    if (item.card) {
        const ItemCard& c = *item.card;
        for (const OptText* value :
             {&c.cardholderName, &c.brand, &c.number, &c.expMonth, &c.expYear, &c.code}) {
            if (concealed(*value)) {
                return true;
            }
        }
    }
    if (item.identity) {
        const ItemIdentity& i = *item.identity;
        for (const OptText* value :
             {&i.firstName, &i.middleName, &i.lastName, &i.address1, &i.city, &i.state, &i.postalCode,
              &i.country, &i.company, &i.email, &i.phone, &i.username}) {
            if (concealed(*value)) {
                return true;
            }
        }
    }
    if (item.sshKey) {
        const ItemSshKey& k = *item.sshKey;
        return concealed(k.privateKey) || concealed(k.publicKey) || concealed(k.keyFingerprint);
    }
    return false;
}

// What "op --version" prints, trimmed; empty when the tool says nothing usable.
QCoro::Task<QString> toolVersion(OpCliSettings settings) {
    // The version only adds detail to an error about to be raised. A tool that cannot be run
    // therefore gives an empty text here, as an exception would take that error's place.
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
    // The elements are bound by non-const reference so that the parsed objects can be moved out
    // instead of copied.
    for (nlohmann::json& value :
         parseBoundedJsonSequence(std::string_view(output.constData(), std::size_t(output.size())))) {
        if (value.is_object()) {
            items.push_back(std::move(value));
            continue;
        }
        // A list is unpacked one level deep. In nlohmann's JSON a bare text or number iterates as
        // its own single element, so it fails the check below, while a null iterates as empty and
        // adds nothing.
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

// The parameters are taken by value because the coroutine suspends while the tool runs, and
// references to a caller's temporaries could dangle by then. A nonzero exit code is not an error
// here: it goes back in the result, and the caller decides what it means.
QCoro::Task<OpCliResult> runOpCli(OpCliSettings settings, QStringList arguments,
                                  QMap<QString, QString> environment, std::optional<QByteArray> input) {
    const QString program = resolveProgram(settings.program);
    // The tool inherits the app's own environment, and the caller's entries are laid over it,
    // replacing those of the same name.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        env.insert(it.key(), it.value());
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(env);
    if (!input) {
        // Without input the tool reads end of file at once, so a prompt cannot leave it waiting
        // for an answer that nobody can give.
        process.setStandardInputFile(QProcess::nullDevice());
    }
    // The two outputs stay apart because callers parse standard output as JSON or as a token, and
    // a warning mixed into it would spoil that.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    auto watched = qCoro(process);
    // The time limit applies to the start and again to the wait for the end, so a run can take up
    // to about twice the limit.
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
        // The short blocking wait lets the killed process end before the local QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished(1000);
        throw ToolProcessError(QStringLiteral("op_timed_out"),
                               QStringLiteral("%1 did not finish in time").arg(settings.program));
    }
    OpCliResult result;
    // Qt's exit code means something only after a normal exit. A crash is reported as -1, so
    // callers that compare with 0 see a failure.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    result.standardError = QString::fromUtf8(process.readAllStandardError());
    co_return result;
}

OnePasswordConnector::OnePasswordConnector(std::shared_ptr<ConnectorSecrets> secrets,
                                           std::shared_ptr<const Clock> clock, OpCliSettings settings)
    : m_secrets(std::move(secrets)), m_clock(std::move(clock)), m_settings(std::move(settings)) {}

QCoro::Task<> OnePasswordConnector::signInOnePassword(std::shared_ptr<ConnectorUiContext> context) {
    // The context may have gone away before this coroutine got to run; then there is nobody to
    // ask, and nothing changes.
    if (!context->isMounted()) {
        co_return;
    }
    const std::optional<OnePasswordSignIn> signIn = co_await context->askOnePasswordSignIn();
    // A dismissed dialog is not an error: it ends quietly and leaves a session stored earlier as
    // it was.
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
    // The tool ends its output with a line break, which must not become part of the stored token.
    const QString token = trimmedText(result.standardOutput);
    // An empty token has to fail here: stored, it would count as not connected in every later
    // check, although the sign-in seemed to work.
    if (token.isEmpty()) {
        throw ExternalSourceError(QStringLiteral("op_signin_empty_token"),
                                  QStringLiteral("op signin returned empty token"));
    }
    // Nothing is written until the tool has succeeded and given a token, so a failed sign-in does
    // not overwrite the earlier one.
    co_await m_secrets->write(onepassword_keys::sessionToken, token);
    co_await m_secrets->write(onepassword_keys::accountUrl, signIn->address);
}

// Having a token is not enough: the tool is asked whether it still accepts it, so this starts a
// process whenever a token is stored. A tool that is missing, does not start or runs out of time
// reads as not connected rather than as an error.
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

// Checks just that a token is stored. One the tool no longer accepts gets through here and shows
// up as the failure of the call that uses it.
QCoro::Task<QString> OnePasswordConnector::onePasswordToken() {
    const std::optional<QString> token = co_await m_secrets->read(onepassword_keys::sessionToken);
    if (!token || token->isEmpty()) {
        throw ExternalStateError(external_error::onePasswordNotConnected,
                                 QStringLiteral("1Password not connected"));
    }
    co_return *token;
}

// The import is all or nothing: a failed call, a missing item or a concealed value throws, and no
// partial list is returned.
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
    // Kept in a local of its own because it is used twice: parsed here, and later passed unchanged
    // as the input of "op item get".
    const QByteArray listText = listed.standardOutput.toUtf8();
    const nlohmann::json list = parseBoundedJson(std::string_view(listText.constData(), listText.size()));
    if (!list.is_array()) {
        throw ExternalSourceError(QStringLiteral("op_item_list_invalid"),
                                  QStringLiteral("op item list did not print a list"));
    }
    // The whole list is checked before the second call, so the loop further down can read the
    // summaries as objects.
    for (const nlohmann::json& element : list) {
        if (!element.is_object()) {
            throw ExternalSourceError(QStringLiteral("op_item_list_invalid"),
                                      QStringLiteral("op item list printed a non-object item"));
        }
    }
    // With nothing listed, the second call would have no items to read.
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
    // Of the failures, just the refused flag is worth another run; any other goes straight to the
    // error below.
    if (fetched.exitCode != 0 && refusesRevealFlag(fetched.standardError)) {
        // This relies on "--reveal" being the last argument; one appended after it would be
        // removed in its place.
        getArgs.removeLast();
        fetched = co_await runOpCli(m_settings, getArgs, env, listText);
    }
    if (fetched.exitCode != 0) {
        throw ExternalSourceError(QStringLiteral("op_item_get_failed"),
                                  QStringLiteral("op item get failed: ") +
                                      trimmedText(fetched.standardError));
    }
    std::map<QString, nlohmann::json> full;
    // Items are keyed by id because the output's order need not be the list's. One without an id
    // cannot be matched and is dropped, and of two with the same id the first stays.
    for (nlohmann::json& item : fullItemsOf(fetched.standardOutput.toUtf8())) {
        const std::optional<QString> id = textOf(item, "id");
        if (id && !id->isEmpty()) {
            full.emplace(*id, std::move(item));
        }
    }

    // Read once, so all items of one import carry the same revision date.
    const DateTime now = m_clock->now();
    QList<VaultItem> items;
    // Going through the list rather than the map keeps the tool's order, as the map is sorted by
    // id. A fetched item that was not listed is ignored.
    for (const nlohmann::json& summary : list) {
        const std::optional<QString> id = textOf(summary, "id");
        if (!id || id->isEmpty()) {
            // Nothing to ask the tool for: the summary is all there is.
            items.append(onePasswordItemToItem(summary, now));
            continue;
        }
        const auto it = full.find(*id);
        // A listed item without its full form stops the import, because converting the summary
        // instead would give an item lacking its fields.
        if (it == full.end()) {
            throw ExternalSourceError(QStringLiteral("op_item_get_incomplete"),
                                      QStringLiteral("op item get gave no item %1").arg(*id));
        }
        items.append(onePasswordItemToItem(it->second, now));
    }
    // One placeholder is enough to reject the whole import; otherwise its text would be stored as
    // if it were the password. The extra run for the version happens just in this case.
    if (std::any_of(items.cbegin(), items.cend(), holdsConcealedPlaceholder)) {
        const QString version = co_await toolVersion(m_settings);
        throw OnePasswordValuesConcealed(version);
    }
    co_return items;
}

// This forgets what sign-in stored; the tool itself is not called.
QCoro::Task<> OnePasswordConnector::disconnectOnePassword() {
    co_await m_secrets->remove(onepassword_keys::sessionToken);
    co_await m_secrets->remove(onepassword_keys::accountUrl);
}

namespace {
// One field of an item as the tool prints it, and whether a part of the item took it.
struct OpField {
    QString id;
    QString type;
    QString purpose;
    QString label;
    std::optional<QString> value;
    // Points into the parsed item and does not own it, so that item must outlive the field. The
    // address and SSH key builders use it to reach structure that the flattened value has lost.
    const nlohmann::json* json = nullptr;
    // Once set, the field is passed over by the later lookups and is not repeated among the custom
    // fields.
    bool taken = false;
};

// A field's value: a text, a number as its decimal text (a month and year may come as one), an
// address as its lines joined; absent or null as none; any other type fails.
std::optional<QString> fieldValueOf(const nlohmann::json& field) {
    const auto it = field.find("value");
    if (it == field.end() || it->is_null()) {
        return std::nullopt;
    }
    // A month and year printed as the number 202703 becomes the text "202703", which monthAndYear
    // can read.
    if (it->is_number_integer()) {
        return QString::number(it->get<long long>());
    }
    // Empty and absent lines are skipped: a street "1 Main St" and a country "us" alone give "1
    // Main St, us". If all are empty the text is empty too, and the field counts as having no
    // value.
    if (it->is_object()) {
        QStringList parts;
        for (const char* key : {"street", "city", "state", "zip", "country"}) {
            if (const std::optional<QString> part = textOf(*it, key); part && !part->isEmpty()) {
                parts << *part;
            }
        }
        return parts.join(QStringLiteral(", "));
    }
    return textOf(field, "value");
}

// The result borrows from the map through each field's json pointer, so it must not be used after
// the map is gone.
std::vector<OpField> fieldsOf(const nlohmann::json& map) {
    std::vector<OpField> fields;
    for (const nlohmann::json& field : objectsOf(map, "fields")) {
        OpField f;
        f.id = textOf(field, "id").value_or(QString());
        f.type = textOf(field, "type").value_or(QString());
        f.purpose = textOf(field, "purpose").value_or(QString());
        f.label = textOf(field, "label").value_or(QString());
        f.value = fieldValueOf(field);
        f.json = &field;
        fields.push_back(std::move(f));
    }
    return fields;
}

bool hasValue(const OpField& f) {
    return f.value && !f.value->isEmpty();
}

// The first field not yet taken that matches, taken now; its value, none when there is none.
template <typename Match> std::optional<QString> take(std::vector<OpField>& fields, Match match) {
    for (OpField& f : fields) {
        // Fields without a value are passed over and stay untaken, so an empty template field does
        // not hide a filled one further on.
        if (!f.taken && hasValue(f) && match(f)) {
            f.taken = true;
            return f.value;
        }
    }
    return std::nullopt;
}

auto byId(const char* id) {
    return [id](const OpField& f) { return f.id == QLatin1String(id); };
}

// Either test is enough and the fields' order decides: an earlier field of the type wins over a
// later one with the id.
auto byIdOrType(const char* id, const char* type) {
    return
        [id, type](const OpField& f) { return f.id == QLatin1String(id) || f.type == QLatin1String(type); };
}

// The tool's card type codes as the vault names brands; another name stays as it is.
QString cardBrand(const QString& type) {
    static const std::pair<const char*, const char*> brands[] = {
        {"visa", "Visa"}, {"mc", "Mastercard"},     {"mastercard", "Mastercard"},
        {"amex", "Amex"}, {"discover", "Discover"}, {"diners", "Diners Club"},
        {"jcb", "JCB"},   {"maestro", "Maestro"},   {"unionpay", "UnionPay"},
    };
    for (const auto& [code, brand] : brands) {
        // Case does not matter, so "MC" and "mc" both give "Mastercard".
        if (type.compare(QLatin1String(code), Qt::CaseInsensitive) == 0) {
            return QString::fromLatin1(brand);
        }
    }
    return type;
}

// A month and year as "YYYYMM", "MM/YYYY", "MM/YY", "YYYY-MM" or "MM-YYYY": the month without a
// leading zero and the year in four digits; none for anything else.
std::optional<std::pair<QString, QString>> monthAndYear(const QString& text) {
    const QString t = text.trimmed();
    QString month;
    QString year;
    // Six digits are read year first: "202703" gives "3" and "2027", while "032027" would mean
    // month 27 and gives none. Texts such as "3/2027" are also six long but do not convert to a
    // number, so they take the other branch.
    if (t.size() == 6 && t.toInt() > 0 && !t.contains(QLatin1Char('-'))) {
        year = t.left(4);
        month = t.mid(4);
    } else {
        const QStringList parts = t.split(QRegularExpression(QStringLiteral("[/-]")));
        if (parts.size() != 2) {
            return std::nullopt;
        }
        // The length of the first part tells the order: "2027-03" starts with the year, "03/27"
        // with the month. A two-digit year is put in the 2000s, so "27" becomes "2027".
        if (parts[0].size() == 4) {
            year = parts[0];
            month = parts[1];
        } else {
            month = parts[0];
            year = parts[1].size() == 2 ? QStringLiteral("20") + parts[1] : parts[1];
        }
    }
    bool monthOk = false;
    bool yearOk = false;
    const int m = month.toInt(&monthOk);
    const int y = year.toInt(&yearOk);
    // Everything is checked at the end, whichever branch split the text: "13/2027" fails on the
    // month and "03/207" on the year's length.
    if (!monthOk || !yearOk || m < 1 || m > 12 || year.size() != 4 || y < 1) {
        return std::nullopt;
    }
    return std::pair{QString::number(m), year};
}

// The names are compared exactly, in capitals. An item that states no category becomes a login,
// whereas an unknown category becomes a note.
CipherType typeOfCategory(const std::optional<QString>& category) {
    if (!category || *category == QLatin1String("LOGIN") || *category == QLatin1String("PASSWORD")) {
        return CipherType::login;
    }
    if (*category == QLatin1String("CREDIT_CARD")) {
        return CipherType::card;
    }
    if (*category == QLatin1String("IDENTITY")) {
        return CipherType::identity;
    }
    if (*category == QLatin1String("SSH_KEY")) {
        return CipherType::sshKey;
    }
    // SECURE_NOTE, and every category the vault has no type of: a note that keeps the fields.
    return CipherType::secureNote;
}

// The "urls" in their order, the one marked primary first.
QStringList urlsOf(const nlohmann::json& map) {
    QStringList primary;
    QStringList others;
    for (const nlohmann::json& url : objectsOf(map, "urls")) {
        const std::optional<QString> href = textOf(url, "href");
        if (!href || href->isEmpty()) {
            continue;
        }
        const auto mark = url.find("primary");
        // Anything but a true boolean counts as not primary. If several are marked, the first
        // leads and the rest keep their place among the others: a, b (primary), c gives b, a, c.
        const bool isPrimary = mark != url.end() && mark->is_boolean() && mark->get<bool>();
        (isPrimary && primary.isEmpty() ? primary : others) << *href;
    }
    return primary + others;
}

ItemLogin loginOf(std::vector<OpField>& fields, const QStringList& urls) {
    ItemLogin login;
    // The last user name and password field: the item's own are the later ones.
    const auto takeLast = [&](const char* purpose) -> std::optional<QString> {
        // Unlike take, this accepts a field without a value, so an empty last password is not
        // replaced by an earlier one. Earlier fields of the same purpose stay untaken and end up
        // as custom fields.
        for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
            if (!it->taken && it->purpose == QLatin1String(purpose)) {
                it->taken = true;
                return it->value;
            }
        }
        return std::nullopt;
    };
    login.username = takeLast("USERNAME");
    login.password = takeLast("PASSWORD");
    // The secret or its "otpauth://" address, as the item holds it; further ones stay fields.
    login.totp = take(fields, [](const OpField& f) { return f.type == QLatin1String("OTP"); });
    login.uris = urls;
    return login;
}

ItemCard cardOf(std::vector<OpField>& fields) {
    ItemCard card;
    card.cardholderName = take(fields, byId("cardholder"));
    if (const std::optional<QString> brand = take(fields, byIdOrType("type", "CREDIT_CARD_TYPE"))) {
        card.brand = cardBrand(*brand);
    }
    card.number = take(fields, byIdOrType("ccnum", "CREDIT_CARD_NUMBER"));
    card.code = take(fields, byId("cvv"));
    // Written out instead of using take because a field may be taken only once its date is
    // understood. One that does not parse stays free to be kept as a custom field, and the search
    // goes on. "validFrom" can have the same type but is not the expiry.
    for (OpField& f : fields) {
        if (!f.taken && hasValue(f) &&
            (f.id == QLatin1String("expiry") ||
             (f.type == QLatin1String("MONTH_YEAR") && f.id != QLatin1String("validFrom")))) {
            if (const auto expiry = monthAndYear(*f.value)) {
                f.taken = true;
                card.expMonth = expiry->first;
                card.expYear = expiry->second;
                break;
            }
        }
    }
    return card;
}

ItemIdentity identityOf(std::vector<OpField>& fields) {
    ItemIdentity identity;
    identity.firstName = take(fields, byId("firstname"));
    identity.middleName = take(fields, byId("initial"));
    identity.lastName = take(fields, byId("lastname"));
    identity.company = take(fields, byId("company"));
    identity.email = take(fields, byIdOrType("email", "EMAIL"));
    identity.phone = take(fields, byIdOrType("defphone", "PHONE"));
    identity.username = take(fields, byId("username"));
    // The first address with a value fills the identity. Further ones stay untaken and are kept as
    // custom fields, with their lines joined into one text.
    for (OpField& f : fields) {
        if (f.taken || !hasValue(f) ||
            (f.type != QLatin1String("ADDRESS") && f.id != QLatin1String("address"))) {
            continue;
        }
        f.taken = true;
        const auto it = f.json->find("value");
        // The parts are read from the JSON again, because the flattened value no longer tells
        // street from city. An address given as plain text goes whole into the first address line.
        if (it != f.json->end() && it->is_object()) {
            identity.address1 = textOf(*it, "street");
            identity.city = textOf(*it, "city");
            identity.state = textOf(*it, "state");
            identity.postalCode = textOf(*it, "zip");
            identity.country = textOf(*it, "country");
        } else {
            identity.address1 = f.value;
        }
        break;
    }
    return identity;
}

ItemSshKey sshKeyOf(std::vector<OpField>& fields) {
    ItemSshKey key;
    for (OpField& f : fields) {
        if (f.taken || !hasValue(f) ||
            (f.id != QLatin1String("private_key") && f.type != QLatin1String("SSHKEY"))) {
            continue;
        }
        f.taken = true;
        // This value stands unless a filled OpenSSH form is found below, so a key printed without
        // one is still kept.
        key.privateKey = f.value;
        // The tool gives the key in PKCS #8 as the value and in OpenSSH's own form beside it: the
        // vault keeps OpenSSH keys.
        const auto formats = f.json->find("ssh_formats");
        if (formats != f.json->end() && formats->is_object()) {
            const auto openssh = formats->find("openssh");
            if (openssh != formats->end() && openssh->is_object()) {
                if (const std::optional<QString> text = textOf(*openssh, "value"); text && !text->isEmpty()) {
                    key.privateKey = text;
                }
            }
        }
        // One private key per item; another stays untaken and becomes a hidden or plain custom
        // field by its type.
        break;
    }
    key.publicKey = take(fields, byId("public_key"));
    key.keyFingerprint = take(fields, byId("fingerprint"));
    return key;
}
} // namespace

// The order of steps matters: the notes are taken first, then the type's own part, and just what
// is still untaken is copied to the custom fields. Reading the leftovers sooner would store values
// twice.
VaultItem onePasswordItemToItem(const nlohmann::json& map, const DateTime& now) {
    VaultItem item;
    item.id = textOf(map, "id").value_or(QString());
    item.name = textOf(map, "title").value_or(QString());
    item.type = typeOfCategory(textOf(map, "category"));
    std::vector<OpField> fields = fieldsOf(map);
    const QStringList urls = urlsOf(map);

    std::optional<QString> notesField;
    // The notes field is taken even when empty, so that the builders and the custom fields below
    // pass over it.
    for (OpField& f : fields) {
        if (f.purpose == QLatin1String("NOTES")) {
            f.taken = true;
            notesField = f.value;
        }
    }
    switch (item.type) {
    case CipherType::login:
        item.login = loginOf(fields, urls);
        break;
    case CipherType::card:
        item.card = cardOf(fields);
        break;
    case CipherType::identity:
        item.identity = identityOf(fields);
        break;
    case CipherType::sshKey:
        item.sshKey = sshKeyOf(fields);
        break;
    case CipherType::secureNote:
        break;
    }
    // What the type has no place for stays with the item as its fields; the tool's templates
    // hold many fields left empty, and those are not worth a field each.
    for (const OpField& f : fields) {
        if (f.taken || !hasValue(f)) {
            continue;
        }
        // Judged by the tool's own type and purpose, so an earlier password that the login did not
        // take is still hidden.
        const bool secret = f.type == QLatin1String("CONCEALED") || f.type == QLatin1String("OTP") ||
                            f.type == QLatin1String("SSHKEY") || f.purpose == QLatin1String("PASSWORD");
        item.fields.append(CustomField{f.label.isEmpty() ? f.id : f.label, f.value,
                                       secret ? CustomFieldType::hidden : CustomFieldType::text,
                                       std::nullopt});
    }
    // Only a login has a place for addresses; for the other types each one is kept as a field, so
    // none is lost.
    if (item.type != CipherType::login) {
        for (const QString& url : urls) {
            item.fields.append(CustomField{QStringLiteral("URL"), url, CustomFieldType::text, std::nullopt});
        }
    }
    std::optional<QString> notes = textOf(map, "notes");
    // Notes at the item's top level come first; the notes field is used when those are absent or
    // empty.
    if (!notes || notes->isEmpty()) {
        notes = notesField;
    }
    if (notes && !notes->isEmpty()) {
        item.notes = notes;
    }
    item.revisionDate = now;
    return item;
}

// Only the beginning and end are compared, since the part between them differs: "[use 'op item get
// abc --reveal' to reveal the value]" matches. A value that merely mentions the flag does not.
bool isConcealedPlaceholder(const QString& value) {
    const QString text = value.trimmed();
    return text.startsWith(QLatin1String("[use 'op item get ")) &&
           text.endsWith(QLatin1String("--reveal' to reveal the value]"));
}

// The base class is initialized before the member, so the message is built from the version before
// it is moved away.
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
        // The settings are passed by value, so the connector works with the copy it got when it
        // was made.
        return std::make_shared<OnePasswordConnector>(c.read(connectorSecretsProvider), c.read(clockProvider),
                                                      *c.read(opCliSettingsProvider));
    }};

} // namespace kelvory
