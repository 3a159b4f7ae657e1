/*
 * Holds the server settings in memory as one optional value that is replaced whole and announced
 * through changed(). The constructor starts build(), which reads the stored fields, and ready()
 * lets callers wait until that load has ended, well or badly. Later changes copy the value in
 * force, alter the copy and pass it to setValue(). saveServerConfig() and setAllowSelfSigned()
 * write to storage before they change memory, while trustOnFirstUse() changes memory first and
 * stores afterwards. The active URL is never written to storage.
 */
#include "session/server/server_config.h"

#include "core/secure_storage.h"
#include "platform/log.h"
#include "platform/run_for.h"

#include <QCoroSignal>
#include <QHash>

#include <exception>

namespace kelvory {

namespace {
// An absent value prints as null and an empty one as nothing, so the two stay apart in the text.
QString textOrNull(const std::optional<QString>& v) {
    return v ? *v : QStringLiteral("null");
}
// An absent value becomes a JSON null, so its key is still present in the object.
nlohmann::ordered_json jsonOrNull(const std::optional<QString>& v) {
    return v ? nlohmann::ordered_json(v->toStdString()) : nlohmann::ordered_json(nullptr);
}
// Text of blanks alone counts as no value.
bool hasValue(const std::optional<QString>& v) {
    return v && !v->trimmed().isEmpty();
}
} // namespace

QString ServerConfig::toString() const {
    return QStringLiteral("ServerConfig(internalUrl: ") + textOrNull(internalUrl) +
           QStringLiteral(", externalUrl: ") + textOrNull(externalUrl) +
           QStringLiteral(", connectTimeoutSeconds: ") + QString::number(connectTimeoutSeconds) +
           QStringLiteral(", receiveTimeoutSeconds: ") + QString::number(receiveTimeoutSeconds) +
           QStringLiteral(", allowSelfSignedCerts: ") +
           (allowSelfSignedCerts ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(", pinnedCertSha256: ") + textOrNull(pinnedCertSha256) +
           QStringLiteral(", activeUrl: ") + textOrNull(activeUrl) + QLatin1Char(')');
}

nlohmann::ordered_json ServerConfig::toJson() const {
    nlohmann::ordered_json j;
    j["internalUrl"] = jsonOrNull(internalUrl);
    j["externalUrl"] = jsonOrNull(externalUrl);
    j["connectTimeoutSeconds"] = connectTimeoutSeconds;
    j["receiveTimeoutSeconds"] = receiveTimeoutSeconds;
    j["allowSelfSignedCerts"] = allowSelfSignedCerts;
    j["pinnedCertSha256"] = jsonOrNull(pinnedCertSha256);
    j["activeUrl"] = jsonOrNull(activeUrl);
    return j;
}

// The URL is returned as it was entered, blanks around it included. With no active URL, an
// internal URL of two blanks and an external URL that is set, the external one is returned.
std::optional<QString> ServerConfig::baseUrl() const {
    // An empty field of the setup screen arrives as empty text; it names no server, so the
    // next URL in the order is used.
    for (const auto* url : {&activeUrl, &internalUrl, &externalUrl}) {
        if (hasValue(*url)) {
            return *url;
        }
    }
    return std::nullopt;
}

// Covers the same fields as operator==, so equal configurations hash alike; a field added to the
// struct belongs here too if it is to count. The "\x01" stands in for an absent value, which keeps
// it apart from empty text, as the comparison does.
size_t qHash(const ServerConfig& c, size_t seed) {
    QtPrivate::QHashCombine hash;
    seed = hash(seed, c.internalUrl.value_or(QStringLiteral("\x01")));
    seed = hash(seed, c.externalUrl.value_or(QStringLiteral("\x01")));
    seed = hash(seed, c.connectTimeoutSeconds);
    seed = hash(seed, c.receiveTimeoutSeconds);
    seed = hash(seed, c.allowSelfSignedCerts);
    seed = hash(seed, c.pinnedCertSha256.value_or(QStringLiteral("\x01")));
    seed = hash(seed, c.activeUrl.value_or(QStringLiteral("\x01")));
    return seed;
}

// "AB:CD 12" becomes "abcd12". No other characters are removed.
QString normalizeCertPin(const QString& pin) {
    QString out = pin;
    out.remove(QLatin1Char(':'));
    out.remove(QLatin1Char(' '));
    return out.toLower();
}

namespace {

// The arguments are taken by value because the coroutine can be suspended after the caller's own
// strings are gone. The URLs go first, so when that write throws, the stored pin is untouched.
// With neither a pin nor clearPin, the stored pin stays as it is.
QCoro::Task<> writeServerConfig(std::shared_ptr<const ServerSettings> storage, QString internalUrl,
                                QString externalUrl, std::optional<QString> pin, bool clearPin) {
    co_await storage->writeServerUrls(internalUrl, externalUrl);
    if (pin || clearPin) {
        // An absent or empty pin deletes the stored one. (Named first: g++ 12 destroys a
        // conditional's temporary twice inside a co_await expression.)
        std::optional<QString> stored;
        if (pin && !pin->isEmpty()) {
            stored = pin;
        }
        co_await storage->writePinnedCertSha256(stored);
    }
}

} // namespace

ServerConfigNotifier::ServerConfigNotifier(std::shared_ptr<const ServerSettings> storage)
    : m_storage(std::move(storage)) {
    runFor(this, build(), QStringLiteral("ServerConfig"));
}

QCoro::Task<> ServerConfigNotifier::build() {
    const Steps step(this);
    std::optional<ServerConfig> loaded;
    try {
        // Started together, awaited together.
        auto internalUrl = m_storage->readInternalUrl();
        auto externalUrl = m_storage->readExternalUrl();
        auto timeout = m_storage->readConnectTimeout();
        auto selfSigned = m_storage->readAllowSelfSigned();
        auto pin = m_storage->readPinnedCertSha256();
        // The fields are gathered in a local, and loaded is set only after the last read has
        // succeeded. One failed read therefore leaves no value at all, not a half-filled one.
        ServerConfig c;
        c.internalUrl = co_await step(std::move(internalUrl));
        c.externalUrl = co_await step(std::move(externalUrl));
        // A timeout that was never stored counts as 3 seconds; the receive timeout is not read
        // from storage and is fixed at 10.
        c.connectTimeoutSeconds = (co_await step(std::move(timeout))).value_or(3);
        c.receiveTimeoutSeconds = 10;
        c.allowSelfSignedCerts = co_await step(std::move(selfSigned));
        c.pinnedCertSha256 = co_await step(std::move(pin));
        loaded = c;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ServerConfig"), QStringLiteral("load failed: ") + errorText(e));
    }
    // Cleared before setValue() emits changed(), because ready() wakes on that signal and tests
    // this flag again. In the other order it would go back to waiting for a further change. A
    // failed load passes here too, so waiters are released.
    m_loading = false;
    setValue(loaded);
}

QCoro::Task<> ServerConfigNotifier::ready() {
    const Steps step(this);
    // A loop, since changed() can also come from a save made while the load is still running.
    // After the load it returns without waiting.
    while (m_loading) {
        co_await step(qCoro(this, &ServerConfigNotifier::changed));
    }
}

// The one place where m_value is assigned. The value is in place before the signal, so a slot that
// reads value() sees the new one. An equal value is announced as well.
void ServerConfigNotifier::setValue(std::optional<ServerConfig> value) {
    m_value = std::move(value);
    emit changed();
}

QCoro::Task<> ServerConfigNotifier::saveServerConfig(QString internalUrl, QString externalUrl,
                                                     std::optional<QString> pin, bool clearPin) {
    const Steps step(this);
    // Both writes run to their end even should the notifier go meanwhile.
    std::exception_ptr failure;
    try {
        // ContextGone is passed on at once, because the code below uses members of a notifier that
        // no longer exists.
        co_await step(writeServerConfig(m_storage, internalUrl, externalUrl, pin, clearPin));
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch block, and putting the old
        // settings back has to await.
        failure = std::current_exception();
    }
    if (failure) {
        // The settings in force stay; a write that got through before another failed is put
        // back, so a restart finds what is in force now.
        if (m_value) {
            // A copy, since m_value can be replaced while the write is suspended.
            const ServerConfig before = *m_value;
            try {
                // With no pin before, the last argument is true, so a pin written by the failed
                // save is deleted again.
                co_await step(writeServerConfig(
                    m_storage, before.internalUrl.value_or(QString()), before.externalUrl.value_or(QString()),
                    before.pinnedCertSha256, !before.pinnedCertSha256.has_value()));
            } catch (const ContextGone&) {
                throw;
            } catch (...) {
                logLine(QStringLiteral("ServerConfig"),
                        QStringLiteral("the settings in force could not be put back"));
            }
        }
        // The caller gets the first failure, even if putting the settings back failed as well.
        // Nothing was changed in memory, so changed() is not emitted.
        std::rethrow_exception(failure);
    }
    ServerConfig next;
    next.internalUrl = internalUrl;
    next.externalUrl = externalUrl;
    // The timeout and the self-signed flag are not part of a save; they carry over from the value
    // in force, or take the defaults when there is none.
    next.connectTimeoutSeconds = m_value ? m_value->connectTimeoutSeconds : 3;
    next.allowSelfSignedCerts = m_value && m_value->allowSelfSignedCerts;
    next.receiveTimeoutSeconds = 10;
    // A given but empty pin means none, and with no pin given the one in force is kept.
    if (clearPin) {
        next.pinnedCertSha256 = std::nullopt;
    } else if (pin) {
        next.pinnedCertSha256 = pin->isEmpty() ? std::nullopt : pin;
    } else if (m_value) {
        next.pinnedCertSha256 = m_value->pinnedCertSha256;
    }
    // The active URL was found under the former addresses, so baseUrl() starts again from the
    // internal one.
    next.activeUrl = std::nullopt;
    setValue(next);
}

// Has no effect until settings are loaded. Afterwards baseUrl() prefers this URL until the next
// save drops it.
void ServerConfigNotifier::setActiveUrl(const QString& url) {
    if (!m_value) {
        return;
    }
    ServerConfig next = *m_value;
    next.activeUrl = url;
    setValue(next);
}

QCoro::Task<> ServerConfigNotifier::setAllowSelfSigned(bool flag) {
    const Steps step(this);
    // A failed write throws here and leaves the flag in force unchanged. Without loaded settings
    // only the stored flag changes.
    co_await step(m_storage->writeAllowSelfSigned(flag));
    if (!m_value) {
        co_return;
    }
    ServerConfig next = *m_value;
    next.allowSelfSignedCerts = flag;
    setValue(next);
}

bool ServerConfigNotifier::trustOnFirstUse(const QString& certificateSha256) {
    if (!m_value) {
        return false;
    }
    if (m_value->pinnedCertSha256 && !m_value->pinnedCertSha256->isEmpty()) {
        // Only the pin is normalized, so the argument must already be lower case without colons:
        // the pin "AB:CD" matches "abcd" but not "AB:CD".
        return normalizeCertPin(*m_value->pinnedCertSha256) == certificateSha256;
    }
    logLine(QStringLiteral("ServerConfig"), QStringLiteral("pinning the server certificate on first use"));
    ServerConfig next = *m_value;
    next.pinnedCertSha256 = certificateSha256;
    // In force before the write has ended, so the next certificate is already compared with this
    // pin and the caller gets its answer without waiting for storage.
    setValue(next);
    runFor(this, m_storage->writePinnedCertSha256(certificateSha256), QStringLiteral("ServerConfig"));
    return true;
}

const Provider<ServerConfigNotifier> ServerConfigProvider{"ServerConfigProvider", [](ProviderContainer& c) {
                                                              return std::make_shared<ServerConfigNotifier>(
                                                                  c.read(SecureStorageProvider));
                                                          }};

} // namespace kelvory
