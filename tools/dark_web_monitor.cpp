/*
 * Reports which login user names appear in known breaches, according to the vault server. A check
 * gathers the vault items, maps each usable address to its logins, posts the distinct addresses in
 * batches and joins the answers back to the logins. A generation number ties a running check to
 * the state: a newer check or clear() raises it, and the older run then ends without publishing.
 * Signing out and the letting go of plaintext both go through clear().
 */
#include "tools/dark_web_monitor.h"

#include "platform/async.h"
#include "platform/json_reader.h"
#include "platform/run_for.h"
#include "session/auth/session_events.h"
#include "session/plaintext_holders.h"

namespace kelvory {

namespace {

constexpr JsonReader kReader("json_invalid");

const QRegularExpression& emailPattern() {
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return pattern;
}

// A data class as text: a text stays as it is, any other value in its JSON form.
QString textForm(const nlohmann::json& value) {
    // Dumping a text as JSON would put quotes around it, so only other values go through dump():
    // the number 7 becomes "7".
    return value.is_string() ? codec::utf8Text(value.get_ref<const std::string&>())
                             : QString::fromStdString(value.dump());
}

} // namespace

BreachInfo breachInfoFromJson(const nlohmann::json& value) {
    // Absent fields fall back to empty, zero or false, so a sparse object still yields an entry;
    // only a wrong type makes the read fail.
    const nlohmann::json& o = kReader.object(value, "breaches");
    BreachInfo b;
    b.name = kReader.optText(o, "name").value_or(QString());
    b.title = kReader.optText(o, "title").value_or(QString());
    b.breachDate = kReader.optText(o, "breachDate").value_or(QString());
    b.pwnCount = kReader
                     .optTruncated(JsonReader::member(o, "pwnCount"), "pwnCount",
                                   std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max())
                     .value_or(0);
    if (const auto* classes = kReader.optArray(o, "dataClasses")) {
        for (const auto& c : *classes) {
            b.dataClasses << textForm(c);
        }
    }
    b.isSensitive = kReader.optBool(o, "isSensitive").value_or(false);
    // Read for their types only: a reply that gets them wrong is not one to trust.
    kReader.optText(o, "domain");
    kReader.optText(o, "description");
    kReader.optBool(o, "isVerified");
    return b;
}

std::optional<QString> darkWebEmailOf(const VaultItem& item) {
    if (item.type != CipherType::login || !item.login || !item.login->username) {
        return std::nullopt;
    }
    const QString email = item.login->username->trimmed().toLower();
    if (!emailPattern().match(email).hasMatch()) {
        return std::nullopt;
    }
    return email;
}

DarkWebMonitorNotifier::DarkWebMonitorNotifier(PlaintextHolders& holders, ServerCheckAccess access,
                                               QObject* parent)
    : QObject(parent),
      PlaintextHolder(holders, {QStringLiteral("dark-web report"), HeldVault::server, LetGoTurn::data}),
      m_access(std::move(access)) {}

void DarkWebMonitorNotifier::setState(DarkWebState next) {
    m_state = std::move(next);
    emit changed();
}

void DarkWebMonitorNotifier::clear() {
    // Makes a check still waiting for the server stale, so that it cannot bring the report back
    // after it was cleared.
    ++m_generation;
    setState({});
}

QCoro::Task<> DarkWebMonitorNotifier::checkDarkWeb() {
    if (!m_access.serverVaultLoaded()) {
        co_return;
    }
    // Takes over from a check already under way, whose own number no longer matches after this.
    const quint64 generation = ++m_generation;
    const Steps step(this);
    // The old report stays visible while loading, and it is handed on below in case the gathering
    // stops early.
    const DarkWebReport previous = m_state.report;
    setState({previous, true});
    // Named first: g++ 12 destroys a lambda converted inside a co_await expression twice. The
    // shared gathering asks it between its own awaits, so the object is asked here, not stepped.
    const std::function<bool()> current =
        step.stillWanted([this, generation] { return generation == m_generation; });

    std::variant<ServerCheckInputs, ServerCheckStop> inputs = co_await serverCheckInputs(m_access, current);
    if (const ServerCheckStop* stop = std::get_if<ServerCheckStop>(&inputs)) {
        // Without a next state the current one is left untouched.
        if (std::optional<DarkWebState> next = stateAfterStop<DarkWebState>(*stop, previous)) {
            setState(std::move(*next));
        }
        co_return;
    }
    const QString token = std::get<ServerCheckInputs>(inputs).accessToken;
    // Points into inputs, which lives in the coroutine's frame, so it stays valid across the later
    // awaits.
    const QList<VaultItem>* items = &std::get<ServerCheckInputs>(inputs).items;
    QStringList emails;
    QHash<QString, QList<VaultItem>> loginsOf;
    for (const VaultItem& item : *items) {
        if (const auto email = darkWebEmailOf(item)) {
            // emails gets an address once, while loginsOf collects all its logins: two logins with
            // the same user name cost one address in the request and can give two entries in the
            // report.
            if (!loginsOf.contains(*email)) {
                emails << *email;
            }
            loginsOf[*email].push_back(item);
        }
    }
    if (emails.isEmpty()) {
        // With no address to ask about, the check counts as done without any request.
        setState({DarkWebReport{.checked = true}, false});
        co_return;
    }

    QStringList order;
    QHash<QString, EmailBreachResult> results;
    // Called for the reply of a batch. It captures order and results by reference, which holds
    // because they live in this coroutine's frame while the posting is awaited.
    const auto read = [&](const nlohmann::json& data) {
        // Results are gathered here first, so a read error part-way through leaves order and
        // results as they were.
        std::vector<std::pair<QString, EmailBreachResult>> batch;
        if (const auto* list = kReader.optArray(data, "results")) {
            for (const auto& element : *list) {
                const nlohmann::json& r = kReader.object(element, "results");
                EmailBreachResult result;
                result.isCompromised = kReader.optBool(r, "isCompromised").value_or(false);
                if (const auto* breaches = kReader.optArray(r, "breaches")) {
                    for (const auto& b : *breaches) {
                        result.breaches << breachInfoFromJson(b);
                    }
                }
                batch.emplace_back(kReader.optText(r, "email").value_or(QString()), std::move(result));
            }
        }
        // Only a batch read whole is kept.
        for (auto& [email, result] : batch) {
            // A repeated address keeps its first place in the order, but its later result replaces
            // the earlier one.
            if (!results.contains(email)) {
                order << email;
            }
            results.insert(email, std::move(result));
        }
    };
    const auto client = m_access.makeClient(token, 15000, 300000);
    const BatchPost post{.path = QStringLiteral("/api/dark-web-monitoring/check"),
                         .listKey = "emails",
                         .batchSize = kBatchSize};
    // Named first: g++ 12 destroys a lambda converted inside a co_await expression twice.
    const std::function<void(const nlohmann::json&)> reader = read;
    const int unchecked = co_await postInBatches(*client, post, emails, reader);
    // Whoever raised the generation has set the state since, so this run must not overwrite it.
    if (!current()) {
        co_return;
    }
    // Of 120 distinct addresses with 20 unchecked, 100 count as checked.
    DarkWebReport report{.checked = true,
                         .emailsChecked = static_cast<int>(emails.size()) - unchecked,
                         .emailsUnchecked = unchecked};
    for (const QString& email : order) {
        const EmailBreachResult& result = results[email];
        // An address marked compromised but listed without a breach gives no entry.
        if (!result.isCompromised || result.breaches.isEmpty()) {
            continue;
        }
        // value() gives an empty list for an address that none of the logins uses, so such a
        // result adds nothing.
        for (const VaultItem& login : loginsOf.value(email)) {
            report.entries.push_back({login, email, result.breaches});
        }
    }
    setState({std::move(report), false});
}

const Provider<DarkWebMonitorNotifier> darkWebMonitorProvider{
    "darkWebMonitorProvider", [](ProviderContainer& c) {
        auto notifier = std::make_shared<DarkWebMonitorNotifier>(*c.read(plaintextHoldersProvider),
                                                                 ServerCheckAccess::of(c));
        const auto events = c.read(SessionEventsProvider);
        // With the notifier as receiver, Qt drops the connection when the notifier is destroyed.
        QObject::connect(events.get(), &SessionEvents::signedOut, notifier.get(),
                         &DarkWebMonitorNotifier::clear);
        return notifier;
    }};

} // namespace kelvory
