#include "session/auth/identity_records.h"

#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/secure_random.h"
#include "platform/json_reader.h"
#include "session/auth/two_factor_provider.h"

#include <QHash>
#include <QHostInfo>

#include <limits>
#include <stdexcept>

namespace kelvory {

namespace {

// A malformed identity reply is the server's fault: the session reports it as "bad_response".
constexpr JsonReader kRead("bad_response");

// Any number; a fraction is cut toward zero, one outside int is refused before the cast.
std::optional<int> optionalNumber(const nlohmann::json& j, const char* key) {
    const auto v = kRead.optTruncated(JsonReader::member(j, key), key, std::numeric_limits<int>::min(),
                                      std::numeric_limits<int>::max());
    return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
}

int number(const nlohmann::json& j, const char* key) {
    const auto v = optionalNumber(j, key);
    if (!v) {
        kRead.fail(key, "is missing");
    }
    return *v;
}

QString text(const nlohmann::json& j, const char* key) {
    return kRead.text(j, key);
}

QString numberOrNull(const std::optional<int>& v) {
    return v ? QString::number(*v) : QStringLiteral("null");
}

nlohmann::ordered_json jsonOrNull(const std::optional<int>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

const QString kRedacted = QStringLiteral("<redacted>");

} // namespace

PreloginResponse preloginResponseFromJson(const nlohmann::json& j) {
    PreloginResponse p;
    p.kdf = number(j, "kdf");
    p.kdfIterations = number(j, "kdfIterations");
    p.kdfMemory = optionalNumber(j, "kdfMemory");
    p.kdfParallelism = optionalNumber(j, "kdfParallelism");
    return p;
}

nlohmann::ordered_json preloginResponseToJson(const PreloginResponse& p) {
    nlohmann::ordered_json j;
    j["kdf"] = p.kdf;
    j["kdfIterations"] = p.kdfIterations;
    j["kdfMemory"] = jsonOrNull(p.kdfMemory);
    j["kdfParallelism"] = jsonOrNull(p.kdfParallelism);
    return j;
}

QString preloginResponseText(const PreloginResponse& p) {
    return QStringLiteral("PreloginResponse(kdf: %1, kdfIterations: %2, kdfMemory: %3, kdfParallelism: %4)")
        .arg(p.kdf)
        .arg(p.kdfIterations)
        .arg(numberOrNull(p.kdfMemory), numberOrNull(p.kdfParallelism));
}

bool operator==(const PreloginResponse& a, const PreloginResponse& b) {
    return a.kdf == b.kdf && a.kdfIterations == b.kdfIterations && a.kdfMemory == b.kdfMemory &&
           a.kdfParallelism == b.kdfParallelism;
}

size_t qHash(const PreloginResponse& p, size_t seed) {
    QtPrivate::QHashCombine hash;
    seed = hash(seed, p.kdf);
    seed = hash(seed, p.kdfIterations);
    seed = hash(seed, p.kdfMemory.value_or(-1));
    seed = hash(seed, p.kdfParallelism.value_or(-1));
    return seed;
}

LoginResponse LoginResponse::fromJson(const nlohmann::json& j) {
    LoginResponse r;
    r.accessToken = text(j, "access_token");
    r.refreshToken = text(j, "refresh_token");
    r.tokenType = text(j, "token_type");
    r.expiresIn = number(j, "expires_in");
    r.vaultKey = kRead.optText(j, "Key");
    return r;
}

nlohmann::ordered_json LoginResponse::toJson() const {
    nlohmann::ordered_json j;
    j["access_token"] = accessToken.toStdString();
    j["refresh_token"] = refreshToken.toStdString();
    j["token_type"] = tokenType.toStdString();
    j["expires_in"] = expiresIn;
    j["Key"] = vaultKey ? nlohmann::ordered_json(vaultKey->toStdString()) : nlohmann::ordered_json(nullptr);
    return j;
}

QString LoginResponse::toString() const {
    return QStringLiteral("LoginResponse(accessToken: ") + kRedacted + QStringLiteral(", refreshToken: ") +
           kRedacted + QStringLiteral(", tokenType: ") + tokenType + QStringLiteral(", expiresIn: ") +
           QString::number(expiresIn) + QStringLiteral(", vaultKey: ") +
           (vaultKey ? kRedacted : QStringLiteral("null")) + QLatin1Char(')');
}

size_t qHash(const LoginResponse& r, size_t seed) {
    QtPrivate::QHashCombine hash;
    seed = hash(seed, r.accessToken);
    seed = hash(seed, r.refreshToken);
    seed = hash(seed, r.tokenType);
    seed = hash(seed, r.expiresIn);
    seed = hash(seed, r.vaultKey.value_or(QStringLiteral("\x01")));
    return seed;
}

QString newDeviceIdentifier() {
    QByteArray b = crypto::secureRandomBytes(16);
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
    const QString hex = codec::hexEncode(b);
    return hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
           hex.mid(20, 12);
}

QString deviceName() {
    const QString name = QHostInfo::localHostName().trimmed();
    return name.isEmpty() ? QStringLiteral("Windows desktop") : name;
}

int twoFactorProviderId(TwoFactorProvider provider) {
    switch (provider) {
    case TwoFactorProvider::authenticator:
        return 0;
    case TwoFactorProvider::email:
        return 1;
    case TwoFactorProvider::duo:
        return 2;
    case TwoFactorProvider::yubiKey:
        return 3;
    case TwoFactorProvider::webAuthn:
        break;
    }
    return 7;
}

std::optional<TwoFactorProvider> twoFactorProviderById(int id) {
    for (auto p : {TwoFactorProvider::authenticator, TwoFactorProvider::email, TwoFactorProvider::duo,
                   TwoFactorProvider::yubiKey, TwoFactorProvider::webAuthn}) {
        if (twoFactorProviderId(p) == id) {
            return p;
        }
    }
    return std::nullopt;
}

QString toString(TwoFactorProvider provider) {
    static const char* names[] = {"authenticator", "email", "duo", "yubiKey", "webAuthn"};
    return QStringLiteral("TwoFactorProvider.") + QLatin1String(names[static_cast<int>(provider)]);
}

} // namespace kelvory
