/*
 * Sends the distinct URIs of the vault's logins to the vault server and turns its verdicts into a
 * report of flagged logins, which the two lookups search. A check gathers its inputs, maps each
 * URI to the logins carrying it, posts the URIs in batches and joins the unsafe verdicts back to
 * those logins. Other code can run during the awaits, so each check takes a new generation number
 * and gives up after the posts if that number has moved on.
 */
#include "tools/url_safety.h"

#include "platform/json_reader.h"
#include "platform/run_for.h"
#include "session/auth/session_events.h"
#include "session/plaintext_holders.h"

namespace kelvory {

namespace {
constexpr JsonReader kSafetyReader("json_invalid");
} // namespace

UrlThreatType urlThreatTypeFromServer(const std::optional<QString>& text) {
    if (text == QStringLiteral("MALWARE")) {
        return UrlThreatType::malware;
    }
    if (text == QStringLiteral("SOCIAL_ENGINEERING")) {
        return UrlThreatType::phishing;
    }
    if (text == QStringLiteral("UNWANTED_SOFTWARE")) {
        return UrlThreatType::unwantedSoftware;
    }
    if (text == QStringLiteral("HARMFUL_APPLICATION")) {
        return UrlThreatType::harmfulApplication;
    }
    return UrlThreatType::unknown;
}

UrlSafetyNotifier::UrlSafetyNotifier(PlaintextHolders& holders, ServerCheckAccess access, QObject* parent)
    : QObject(parent),
      PlaintextHolder(holders, {QStringLiteral("URL safety report"), HeldVault::server, LetGoTurn::data}),
      m_access(std::move(access)) {}

void UrlSafetyNotifier::setState(UrlSafetyState next) {
    m_state = std::move(next);
    emit changed();
}

void UrlSafetyNotifier::clear() {
    // Raised before the state is emptied: a check waiting on the server then finds its generation
    // outdated and cannot bring the old vault's logins back.
    ++m_generation;
    setState({});
}

std::optional<UrlThreatType> UrlSafetyNotifier::threatTypeFor(const QString& uri) const {
    if (!m_state.report.checked) {
        return std::nullopt;
    }
    // The entries hold unsafe verdicts only, and each of those has a threat type, so an empty
    // result from a finished check means the URI is not flagged; an unrecognised threat still
    // gives unknown.
    for (const FlaggedItem& flagged : m_state.report.entries) {
        for (const UrlVerdict& verdict : flagged.verdicts) {
            if (verdict.url == uri) {
                return verdict.threatType;
            }
        }
    }
    return std::nullopt;
}

bool UrlSafetyNotifier::isUrlFlagged(const QString& uri) const {
    if (!m_state.report.checked) {
        return false;
    }
    for (const FlaggedItem& flagged : m_state.report.entries) {
        for (const UrlVerdict& verdict : flagged.verdicts) {
            if (verdict.url == uri) {
                return true;
            }
        }
    }
    return false;
}

QCoro::Task<> UrlSafetyNotifier::checkUrlSafety() {
    // This test comes before the generation is raised, so a refused call leaves a running check
    // alone.
    if (!m_access.serverVaultLoaded()) {
        co_return;
    }
    const quint64 generation = ++m_generation;
    const Steps step(this);
    // Copied because the next call replaces the state; the old report stays in place while
    // loading, so the lookups go on answering from it.
    const UrlSafetyReport previous = m_state.report;
    setState({previous, true});
    // Named first: g++ 12 destroys a lambda converted inside a co_await expression twice. The
    // shared gathering asks it between its own awaits, so the object is asked here, not stepped.
    const std::function<bool()> current =
        step.stillWanted([this, generation] { return generation == m_generation; });

    std::variant<ServerCheckInputs, ServerCheckStop> inputs = co_await serverCheckInputs(m_access, current);
    if (const ServerCheckStop* stop = std::get_if<ServerCheckStop>(&inputs)) {
        if (std::optional<UrlSafetyState> next = stateAfterStop<UrlSafetyState>(*stop, previous)) {
            setState(std::move(*next));
        }
        co_return;
    }
    const QString token = std::get<ServerCheckInputs>(inputs).accessToken;
    // Points into inputs, which lives in the coroutine's frame, so the list stays valid across the
    // later awaits.
    const QList<VaultItem>* items = &std::get<ServerCheckInputs>(inputs).items;
    QList<VaultItem> logins;
    QStringList urls;
    QHash<QString, QList<QString>> itemsOf; // URI as stored -> ids of the logins carrying it
    for (const VaultItem& item : *items) {
        if (item.type != CipherType::login || !item.login || item.login->uris.isEmpty()) {
            continue;
        }
        logins.push_back(item);
        for (const QString& uri : item.login->uris) {
            if (uri.trimmed().isEmpty()) {
                continue;
            }
            // Keyed by the exact stored text: two logins sharing one URI send it once, and both
            // ids are kept for the verdict.
            if (!itemsOf.contains(uri)) {
                urls << uri;
            }
            QList<QString>& ids = itemsOf[uri];
            // A login listing the same URI twice keeps one id, or its verdict would be reported
            // twice.
            if (!ids.contains(item.id)) {
                ids.push_back(item.id);
            }
        }
    }
    // With nothing to ask, no request is made; checked tells this empty result from no check at
    // all.
    if (urls.isEmpty()) {
        setState({UrlSafetyReport{.checked = true}, false});
        co_return;
    }

    QStringList order;
    QHash<QString, UrlVerdict> verdicts;
    const auto read = [&](const nlohmann::json& data) {
        std::vector<UrlVerdict> batch;
        if (const auto* list = kSafetyReader.optArray(data, "results")) {
            for (const auto& element : *list) {
                const nlohmann::json& r = kSafetyReader.object(element, "results");
                UrlVerdict v;
                v.url = kSafetyReader.optText(r, "url").value_or(QString());
                v.isSafe = kSafetyReader.optBool(r, "isSafe").value_or(true);
                const auto threat = kSafetyReader.optText(r, "threatType");
                if (!v.isSafe) {
                    v.threatType = urlThreatTypeFromServer(threat);
                }
                batch.push_back(std::move(v));
            }
        }
        // Only a batch read whole is kept.
        for (UrlVerdict& v : batch) {
            // A URL answered again takes the later verdict but keeps its first place in the order.
            if (!verdicts.contains(v.url)) {
                order << v.url;
            }
            verdicts.insert(v.url, std::move(v));
        }
    };
    const auto client = m_access.makeClient(token, 10000, 15000);
    const BatchPost post{.path = QStringLiteral("/api/url-safety/check"),
                         .listKey = "urls",
                         .batchSize = kBatchSize,
                         .sendTimeoutMs = 10000,
                         .receiveTimeoutMs = 15000};
    // Named first: g++ 12 destroys a lambda converted inside a co_await expression twice.
    const std::function<void(const nlohmann::json&)> reader = read;
    const int unchecked = co_await postInBatches(*client, post, urls, reader);
    // The vault may have been cleared or a newer check started during the posts; the state they
    // set must not be overwritten.
    if (!current()) {
        co_return;
    }
    QHash<QString, QList<UrlVerdict>> unsafeOf;
    for (const QString& url : order) {
        const UrlVerdict& v = verdicts[url];
        if (v.isSafe) {
            continue;
        }
        // A verdict is matched by the exact text sent; a URL that no login carries finds an empty
        // list and adds nothing.
        for (const QString& id : itemsOf.value(url)) {
            unsafeOf[id].push_back(v);
        }
    }
    // 1200 distinct URIs make batches of 500, 500 and 200; if the last one fails, 200 are
    // unchecked and 1000 checked.
    UrlSafetyReport report{.checked = true,
                           .urlsChecked = static_cast<int>(urls.size()) - unchecked,
                           .urlsUnchecked = unchecked};
    // Walking the logins rather than the hash keeps the vault's order.
    for (const VaultItem& login : logins) {
        if (unsafeOf.contains(login.id)) {
            report.entries.push_back({login, unsafeOf.value(login.id)});
        }
    }
    setState({std::move(report), false});
}

const Provider<UrlSafetyNotifier> urlSafetyProvider{
    "urlSafetyProvider", [](ProviderContainer& c) {
        auto notifier =
            std::make_shared<UrlSafetyNotifier>(*c.read(plaintextHoldersProvider), ServerCheckAccess::of(c));
        const auto events = c.read(SessionEventsProvider);
        QObject::connect(events.get(), &SessionEvents::signedOut, notifier.get(), &UrlSafetyNotifier::clear);
        return notifier;
    }};

} // namespace kelvory
