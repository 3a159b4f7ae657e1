/*
 * Looks passwords up in a breach range service by sending only hash prefixes and matching the
 * remaining digits locally. The entry point hashes the distinct passwords, groups them by their
 * first five digits and starts a few lanes that share one run. A lane takes the next group,
 * requests it and searches the reply for each suffix, until the groups run out or an error stops
 * the run. A password ends up either among the answers or in the unchecked count.
 */
#include "tools/breach_check.h"

#include "platform/codecs.h"
#include "platform/crypto/hashing.h"
#include "platform/http_client.h"

#include <QSet>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace kelvory {

const Provider<BreachCheckSettings> breachCheckSettingsProvider{
    "breachCheckSettingsProvider",
    [](ProviderContainer&) { return std::make_shared<BreachCheckSettings>(); }};

QString passwordSha1Hex(const QString& password) {
    // The UTF-8 temporary lives until the end of the full expression, so the view stays valid
    // while the hash is computed.
    return codec::hexEncode(crypto::sha1(crypto::view(password.toUtf8()))).toUpper();
}

qint64 rangeReplyCount(const QByteArray& body, const QString& suffix) {
    const QByteArray wanted = suffix.toUpper().toLatin1();
    for (const QByteArray& raw : body.split('\n')) {
        // Trimming also drops the "\r" of a CRLF line end, which would otherwise keep a line
        // without a colon from matching.
        const QByteArray line = raw.trimmed();
        const qsizetype colon = line.indexOf(':');
        const QByteArray head = colon < 0 ? line : line.left(colon);
        if (head.toUpper() != wanted) {
            continue;
        }
        if (colon < 0) {
            return 1;
        }
        // Only the piece up to a further ":" is the count.
        QByteArray countText = line.mid(colon + 1);
        if (const qsizetype next = countText.indexOf(':'); next >= 0) {
            countText.truncate(next);
        }
        bool ok = false;
        const qint64 count = countText.trimmed().toLongLong(&ok);
        // For the suffix "AB", the line "AB:12:x" gives 12, while "AB:" gives 1 because its empty
        // count does not parse.
        return ok ? count : 1;
    }
    return 0;
}

namespace {

struct PrefixGroup {
    QString prefix;
    // (password, suffix) of every distinct password under the prefix.
    std::vector<std::pair<QString, QString>> passwords;
};

// Shared by the lanes. next is the first group not yet taken, so whatever lies from there on once
// the lanes have ended was not asked.
struct RangeRun {
    std::vector<PrefixGroup> groups;
    std::size_t next = 0;
    bool stopped = false;
    BreachCheckOutcome outcome;
};

// A range lookup's whole exchange: a reply of tens of kilobytes comes in seconds.
constexpr int kRangeDeadlineMs = 30 * 1000;

// Tells errors that would hit the other lookups too from those that cost only their own prefix,
// after which the lane goes on.
bool stopsTheRun(const HttpError& error) {
    // A proxy that refuses one lookup refuses them all.
    return isTransportFailure(error) || error.kind() == HttpErrorKind::badCertificate ||
           error.kind() == HttpErrorKind::connectionTimeout || error.kind() == HttpErrorKind::sendTimeout ||
           error.kind() == HttpErrorKind::proxyRefused || error.kind() == HttpErrorKind::proxyAuthentication;
}

HttpRequest rangeRequest(const QString& prefix, const BreachCheckSettings& settings) {
    HttpRequest request;
    request.path = QStringLiteral("/range/") + prefix;
    request.headers.set(QStringLiteral("Add-Padding"), QStringLiteral("true"));
    request.connectTimeoutMs = settings.connectTimeoutMs;
    request.sendTimeoutMs = settings.sendTimeoutMs;
    request.receiveTimeoutMs = settings.receiveTimeoutMs;
    request.maxResponseBytes = kRangeReplyLimit;
    request.deadlineMs = kRangeDeadlineMs;
    return request;
}

// One of the parallel lanes: takes the next prefix until none is left or the run stopped.
QCoro::Task<> rangeLane(std::shared_ptr<RangeRun> run, std::shared_ptr<HttpClient> client,
                        BreachCheckSettings settings) {
    while (!run->stopped && run->next < run->groups.size()) {
        // Nothing suspends between the loop's test and this increment, so lanes on one thread
        // cannot take the same group. The reference outlives the await because groups is not
        // changed once the lanes run.
        const PrefixGroup& group = run->groups[run->next++];
        HttpRequest request = rangeRequest(group.prefix, settings);
        try {
            const HttpResponse response = co_await client->send(std::move(request));
            for (const auto& [password, suffix] : group.passwords) {
                // A match alone is not enough: a filler line has the count 0.
                run->outcome.found.insert(password, rangeReplyCount(response.body, suffix) > 0);
            }
        } catch (const HttpError& error) {
            run->outcome.unchecked += static_cast<int>(group.passwords.size());
            if (stopsTheRun(error)) {
                run->stopped = true;
            }
        } catch (const std::exception&) {
            run->outcome.unchecked += static_cast<int>(group.passwords.size());
            run->stopped = true;
        }
    }
}

} // namespace

QCoro::Task<BreachCheckOutcome> checkPasswordsForBreaches(QList<QString> passwords,
                                                          BreachCheckSettings settings) {
    auto run = std::make_shared<RangeRun>();
    std::map<QString, std::size_t> groupOf;
    QSet<QString> seen;
    for (const QString& password : passwords) {
        if (seen.contains(password)) {
            continue;
        }
        seen.insert(password);
        const QString hex = passwordSha1Hex(password);
        const QString prefix = hex.left(5);
        // The index is read before the group is added, so a new prefix maps to the slot filled
        // next. For a known prefix emplace changes nothing and it points to the existing group.
        auto [it, added] = groupOf.emplace(prefix, run->groups.size());
        if (added) {
            run->groups.push_back({prefix, {}});
        }
        run->groups[it->second].passwords.emplace_back(password, hex.mid(5));
    }
    if (run->groups.empty()) {
        co_return BreachCheckOutcome{};
    }
    HttpClientOptions options;
    options.baseUrl = settings.rangeBaseUrl;
    options.connectTimeoutMs = settings.connectTimeoutMs;
    auto client = std::make_shared<HttpClient>(options);

    // Three groups with four allowed requests give three lanes; a setting of zero or less still
    // gives one.
    const std::size_t laneCount = std::min<std::size_t>(
        run->groups.size(), static_cast<std::size_t>(std::max(1, settings.parallelRequests)));
    std::vector<QCoro::Task<>> lanes;
    lanes.reserve(laneCount);
    for (std::size_t i = 0; i < laneCount; ++i) {
        // A QCoro task starts running when it is called, so the lanes overlap here and the loop
        // below only waits for their ends.
        lanes.push_back(rangeLane(run, client, settings));
    }
    for (auto& lane : lanes) {
        co_await lane;
    }
    // Prefixes no lane reached after a stop were never asked.
    for (std::size_t i = run->next; i < run->groups.size(); ++i) {
        run->outcome.unchecked += static_cast<int>(run->groups[i].passwords.size());
    }
    co_return std::move(run->outcome);
}

} // namespace kelvory
