#include "l10n_test_support.h"
#include "shell/l10n/failure_text.h"

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

TEST(FailureText, TheSessionsCodesGetTheirCatalogueTextsAndAnyOtherTheGenericOne) {
    auto en = catalogue(Language::en);
    const struct {
        const char* code;
        const char* text;
    } cases[] = {
        {"invalid_credentials", "Invalid email or password"},
        {"invalid_2fa_code", "Invalid code. Please try again."},
        {"wrong_password", "Incorrect password"},
        {"server_unreachable", "No server reachable"},
        {"connection_timeout", "No server reachable"},
        {"endpoint_not_found", "Invalid server URL. Please check the configured address."},
        {"vault_not_unlocked", "Vault locked"},
        {"profile_name_required", "Name is required."},
        {"standalone_vault_not_found", "No local vault was found on this device."},
        {"json_too_deep", "Error"},
        {"", "Error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureText(*en, {c.code, QStringLiteral("never shown")}), QString::fromUtf8(c.text))
            << c.code;
    }
    auto de = catalogue(Language::de);
    EXPECT_EQ(failureText(*de, {QStringLiteral("wrong_password"), {}}), "Falsches Passwort");
    EXPECT_EQ(failureText(*de, {QStringLiteral("unexpected"), {}}), "Fehler");
}

TEST(FailureText, AFailureInsideAnErrorMessageNeverRepeatsTheGenericText) {
    auto en = catalogue(Language::en);
    EXPECT_EQ(failureWithDetail(*en, {QStringLiteral("wrong_password"), {}}), "Error: Incorrect password");
    EXPECT_EQ(failureWithDetail(*en, {QStringLiteral("not_authenticated"), {}},
                                &AppLocalizations::emergencyAccessErrorWithDetail),
              en->emergencyAccessErrorWithDetail(en->notAuthenticated()));
    EXPECT_EQ(failureWithDetail(*en, {QStringLiteral("api_error"), QStringLiteral("never shown")}), "Error");
    auto de = catalogue(Language::de);
    EXPECT_EQ(failureWithDetail(*de, {QStringLiteral("unexpected"), {}}), "Fehler");
}
