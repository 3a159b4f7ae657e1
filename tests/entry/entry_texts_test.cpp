/*
 * Checks the rules behind the entry screens' inputs and messages: which server addresses and
 * certificate pins are accepted, and which sentence an error code or a two-factor provider turns
 * into. The tests call plain functions with fixed input, often from a table of cases, so no window
 * is needed. Expected texts come from localizations looked up for a named language, so they do not
 * follow the machine's own.
 */
#include "shell/entry/entry_texts.h"

#include <gtest/gtest.h>

namespace kelvory {
namespace {

TEST(ServerUrlCheck, OnlyWebAddressesWithAHostPass) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"http://192.168.1.10:8080", true},
        {"https://vault.example.com", true},
        {"HTTPS://Vault.Example.com/base/", true},
        {"  https://vault.example.com  ", true},
        {"http://[fe80::1]:8443", true},
        {"localhost:8080", false}, // parses with the scheme "localhost"
        {"vault.example.com", false},
        {"ftp://vault.example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"http:///path-only", false},
        {"https://exa mple.com", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidServerUrl(QString::fromUtf8(c.text)), c.valid) << c.text;
    }
}

TEST(CertificatePinCheck, SixtyFourHexDigitsWithOrWithoutSeparators) {
    const QString hex64 = QStringLiteral("aB").repeated(32);
    // 32 pairs hold 64 digits, and joining them adds 31 separators.
    QStringList pairs;
    for (int i = 0; i < 32; ++i) {
        pairs << QStringLiteral("AB");
    }
    struct Case {
        QString text;
        bool valid;
    };
    // Count and alphabet are both tried at the edge: 63 and 65 digits fail, and so does a G as the
    // last of 64. The final case is 64 characters long but holds only 63 digits.
    const Case cases[] = {
        {QString(), true},
        {QStringLiteral("    "), true},
        {hex64, true},
        {pairs.join(QLatin1Char(':')), true}, // 95 characters
        {pairs.join(QLatin1Char(' ')), true},
        {QStringLiteral(" ") + hex64 + QStringLiteral(" "), true},
        {hex64.left(63), false},
        {hex64 + QStringLiteral("a"), false},
        {hex64.left(63) + QStringLiteral("G"), false},
        {hex64.left(62) + QStringLiteral("-a"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidCertificatePin(c.text), c.valid) << c.text.toStdString();
    }
}

TEST(LoginErrorText, FollowsTheTableInItsOrderAndNeverShowsTheDetail) {
    const auto en = lookupAppLocalizations(QLocale(QStringLiteral("en")));
    struct Case {
        AuthErrorState error;
        const char* text;
    };
    // A code with its own sentence wins over the flag: invalid_2fa_code carries true and still
    // does not get the credentials text. For generic the flag decides, true giving the credentials
    // text and false the general one.
    const Case cases[] = {
        {{"invalid_2fa_code", "400 body", true}, "Invalid code. Please try again."},
        {{"invalid_credentials", "400 invalid_grant", true}, "Invalid email or password"},
        {{"generic", "rejected", true}, "Invalid email or password"},
        {{"no_server", "", false}, "No server configured"},
        {{"endpoint_not_found", "404 https://x", false},
         "Invalid server URL. Please check the configured address."},
        {{"generic", "500 Internal Server Error", false}, "Login failed. Please try again."},
        {{"something_new", "", false}, "Login failed. Please try again."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loginErrorText(c.error, *en), QString::fromUtf8(c.text))
            << c.error.failure.code.toStdString();
    }
    EXPECT_EQ(twoFactorErrorText({"generic", "", true}, *en), "Invalid code. Please try again.");
    EXPECT_EQ(twoFactorErrorText({"generic", "no pending login", false}, *en),
              "Login failed. Please try again.");
}

// Codes match in exact case. A code without a sentence shows its detail, or the code itself when
// the detail is empty, as "Unsupported" does.
TEST(LanDiscoveryErrorText, KnownCodesBecomeSentencesOtherTextsStay) {
    const auto de = lookupAppLocalizations(QLocale(QStringLiteral("de")));
    EXPECT_EQ(lanDiscoveryErrorText({"unsupported", "no mDNS here"}, *de), de->lanDiscoveryUnsupported());
    EXPECT_EQ(lanDiscoveryErrorText({"mdns_unavailable", "no daemon"}, *de), de->lanDiscoveryUnavailable());
    EXPECT_EQ(lanDiscoveryErrorText({"Unsupported", ""}, *de), "Unsupported");
    EXPECT_EQ(lanDiscoveryErrorText({"mdns_failed", "daemon went away"}, *de), "daemon went away");
}

TEST(TwoFactorProviderTexts, DuoSharesTheAuthenticatorHintAndBrandNamesStay) {
    const auto fr = lookupAppLocalizations(QLocale(QStringLiteral("fr")));
    EXPECT_EQ(twoFactorProviderHint(TwoFactorProvider::duo, *fr),
              twoFactorProviderHint(TwoFactorProvider::authenticator, *fr));
    EXPECT_EQ(twoFactorProviderLabel(TwoFactorProvider::duo, *fr), "Duo");
    EXPECT_EQ(twoFactorProviderLabel(TwoFactorProvider::yubiKey, *fr), "YubiKey");
    EXPECT_EQ(twoFactorProviderLabel(TwoFactorProvider::webAuthn, *fr), "WebAuthn");
}

} // namespace
} // namespace kelvory
