/*
 * Maps each source kind to a fixed text form and to a display name, and turns the text form back
 * into the kind. Reading back compares the text with the written form of every kind in
 * kThirdPartyProviderTypes, so the two directions cannot drift apart, but a kind left out of that
 * array would never be recognised.
 */
#include "exchange/external/third_party_provider_type.h"

namespace kelvory {

namespace {
QString valueName(ThirdPartyProviderType kind) {
    switch (kind) {
    case ThirdPartyProviderType::keepass:
        return QStringLiteral("keepass");
    case ThirdPartyProviderType::protonPass:
        return QStringLiteral("protonPass");
    case ThirdPartyProviderType::onePassword:
        return QStringLiteral("onePassword");
    }
    // Reached only by a value outside the enumeration; without a default case the compiler can
    // warn about a kind added later.
    return {};
}
} // namespace

QString thirdPartyProviderTypeText(ThirdPartyProviderType kind) {
    return QStringLiteral("ThirdPartyProviderType.") + valueName(kind);
}

std::optional<ThirdPartyProviderType> thirdPartyProviderTypeFromText(const QString& text) {
    for (ThirdPartyProviderType kind : kThirdPartyProviderTypes) {
        if (text == thirdPartyProviderTypeText(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

QString thirdPartyProviderDisplayName(ThirdPartyProviderType kind) {
    switch (kind) {
    case ThirdPartyProviderType::keepass:
        return QStringLiteral("KeePass");
    case ThirdPartyProviderType::protonPass:
        return QStringLiteral("Proton Pass");
    case ThirdPartyProviderType::onePassword:
        return QStringLiteral("1Password");
    }
    return {};
}

} // namespace kelvory
