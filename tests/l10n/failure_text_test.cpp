/*
 * Checks how a failure, given as a code and a detail, becomes a sentence for the user. The code
 * selects a catalogue text, and the detail matters where it carries an HTTP status. A second
 * function puts that sentence inside a longer error message, unless only the generic text is left
 * to say. Most cases are in English, with a few in German to show that the text comes from the
 * catalogue passed in.
 */
#include "l10n/failure_text.h"
#include "l10n_test_support.h"

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

TEST(FailureText, TheSessionsCodesGetTheirCatalogueTextsAndAnyOtherTheGenericOne) {
    auto en = catalogue(Language::en);
    // Several codes may share one text, as an unreachable server and a connection timeout do here.
    // An unknown code and an empty one both end at the generic "Error".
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
        {"no_code_of_ours", "Error"},
        {"", "Error"},
    };
    for (const auto& c : cases) {
        // The same detail is passed with each code, and the exact comparison shows that it does
        // not leak into the sentence.
        EXPECT_EQ(failureText(*en, {c.code, QStringLiteral("never shown")}), QString::fromUtf8(c.text))
            << c.code;
    }
    auto de = catalogue(Language::de);
    EXPECT_EQ(failureText(*de, {QStringLiteral("wrong_password"), {}}), "Falsches Passwort");
    EXPECT_EQ(failureText(*de, {QStringLiteral("unexpected"), {}}), "Fehler");
}

TEST(FailureText, AServersRefusalNamesItsStatusAndEachKindOfOutageSaysWhatHappened) {
    auto en = catalogue(Language::en);
    // The status is read from two forms of detail: right after "HTTP", or after "status" in the
    // longer message, where the port 8080 must not be taken for it. 404 and 403 read as a refusal,
    // 503 as a request the server could not complete. The code is decisive: "HTTP null:
    // connectionError" means an unreadable answer under bad_response but an unreachable server
    // under connection_error.
    const struct {
        const char* code;
        const char* detail;
        const char* text;
    } cases[] = {
        // A change the repository reports, and a request the HTTP client refused on its own.
        {"bad_response", "HTTP 404: {}", "The server refused the request (HTTP 404)."},
        {"bad_response",
         "HttpError [badResponse] PUT http://10.0.0.2:8080/api/ciphers/a/delete status 403: status 403",
         "The server refused the request (HTTP 403)."},
        {"bad_response", "HTTP 503: {\"message\":\"down\"}",
         "The server could not complete the request (HTTP 503)."},
        // An answer that did not read names no status; "HTTP null" is a request without one.
        {"bad_response", "the answer has no access_token", "The server’s answer could not be read."},
        {"bad_response", "HTTP null: connectionError", "The server’s answer could not be read."},
        {"connection_error", "HTTP null: connectionError", "No server reachable"},
        {"receive_timeout", "", "The server did not answer in time."},
        {"bad_certificate", "", "The server’s certificate was not accepted."},
        {"vault_locked", "", "Vault locked"},
        {"item_not_cached", "", "This item has not been loaded from the server yet. Sync and try again."},
        {"sqlite_error", "disk I/O error", "The vault data on this device could not be read or written."},
        {"database_too_new", "schema version 9, newer than 4",
         "The vault data on this device was written by a newer version of Kelvory. Update Kelvory to use "
         "it."},
        {"attachment_hmac_verification_failed", "Attachment HMAC verification failed",
         "This attachment cannot be opened because it failed its integrity check (the file was changed or "
         "damaged)."},
        {"attachment_malformed", "MAC length points past the end",
         "This attachment cannot be opened because it failed its integrity check (the file was changed or "
         "damaged)."},
    };
    for (const auto& c : cases) {
        // The expected texts hold a typographic apostrophe, so they are decoded as UTF-8 before
        // the comparison.
        EXPECT_EQ(failureText(*en, {c.code, QString::fromUtf8(c.detail)}), QString::fromUtf8(c.text))
            << c.code << " " << c.detail;
    }
    auto de = catalogue(Language::de);
    EXPECT_EQ(failureText(*de, {QStringLiteral("bad_response"), QStringLiteral("HTTP 404: {}")}),
              "Der Server hat die Anfrage abgelehnt (HTTP 404).");
    // Without a third argument the sentence goes into the general "Error: ..." message. The next
    // check passes a pointer to a catalogue method, which supplies a different frame for the same
    // kind of sentence.
    EXPECT_EQ(failureWithDetail(*en, {QStringLiteral("bad_response"), QStringLiteral("HTTP 409: {}")}),
              "Error: The server refused the request (HTTP 409).");
    EXPECT_EQ(failureWithDetail(*de, {QStringLiteral("attachment_hmac_verification_failed"), {}},
                                &AppLocalizations::attachmentErrorWithDetail),
              QStringLiteral("Datei kann nicht geöffnet werden: Der Anhang hat die Integritätsprüfung nicht "
                             "bestanden (die Datei wurde verändert oder beschädigt)."));
}

TEST(FailureText, AFailureInsideAnErrorMessageNeverRepeatsTheGenericText) {
    auto en = catalogue(Language::en);
    EXPECT_EQ(failureWithDetail(*en, {QStringLiteral("wrong_password"), {}}), "Error: Incorrect password");
    // The expected value is built from the catalogue itself, so this checks how the two texts are
    // combined and leaves their wording free.
    EXPECT_EQ(failureWithDetail(*en, {QStringLiteral("not_authenticated"), {}},
                                &AppLocalizations::emergencyAccessErrorWithDetail),
              en->emergencyAccessErrorWithDetail(en->notAuthenticated()));
    // The code has no text of its own, so the frame is dropped and the result is "Error", not
    // "Error: Error". German follows the same rule below.
    EXPECT_EQ(failureWithDetail(*en, {QStringLiteral("api_error"), QStringLiteral("never shown")}), "Error");
    auto de = catalogue(Language::de);
    EXPECT_EQ(failureWithDetail(*de, {QStringLiteral("unexpected"), {}}), "Fehler");
}
