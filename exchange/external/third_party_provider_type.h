#pragma once

#include <QString>

#include <array>
#include <optional>

namespace kelvory {

// The live sources the vault can take items from, in the order every list of them follows.
enum class ThirdPartyProviderType { keepass, protonPass, onePassword };

inline constexpr std::array<ThirdPartyProviderType, 3> kThirdPartyProviderTypes = {
    ThirdPartyProviderType::keepass, ThirdPartyProviderType::protonPass, ThirdPartyProviderType::onePassword};

// "ThirdPartyProviderType.keepass", "ThirdPartyProviderType.protonPass", ...
QString thirdPartyProviderTypeText(ThirdPartyProviderType kind);
// The kind of a text form, none for any other text.
std::optional<ThirdPartyProviderType> thirdPartyProviderTypeFromText(const QString& text);

// The source's name as every screen, dialog and message shows it, the same in every language.
QString thirdPartyProviderDisplayName(ThirdPartyProviderType kind);

} // namespace kelvory
