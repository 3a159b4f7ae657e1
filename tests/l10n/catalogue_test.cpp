/*
 * Checks the finished catalogues of all languages through a list of accessors, each a key with a
 * pointer to the method that returns its text. Some tests compare chosen keys with fixed wording;
 * others walk the whole list and hold each translation against English or against a rule of its
 * language. The exception lists have to agree with each other: a key that must read the same
 * everywhere must also be allowed to equal English.
 */
#include "l10n/language_catalogue.h"
#include "l10n_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// Finds the accessor by comparing the characters of the key and calls it on the catalogue of the
// language. An unknown key is reported as a failure and yields an empty string, so a misspelt key
// in a table below shows up by name while the remaining rows still run.
QString textFor(Language language, const char* key) {
    auto l10n = catalogue(language);
    for (const auto& a : textAccessors()) {
        if (QLatin1String(a.key) == QLatin1String(key)) {
            return ((*l10n).*a.get)();
        }
    }
    ADD_FAILURE() << "no accessor " << key;
    return {};
}

// The no-break space looks like an ordinary one in an editor, so expected texts add it by name
// instead of holding the character itself.
const QChar kNbsp(0x00A0);

} // namespace

// The translations the product fixes word for word; every other text is the translators' own.
TEST(Catalogue, quotedTranslationsAreUsedExactly) {
    struct Case {
        Language language;
        const char* key;
        QString expected;
    };
    // Several keys look like duplicates but have different fixed wording and cannot be merged: in
    // Italian collectionsLabel is "Collection" and collectionsSection "Collezioni", in German
    // copiedToClipboard has the article "die" and clipboardCopied does not, and in Spanish the two
    // restoreVault questions use "bóveda" and "vault".
    const std::vector<Case> cases = {
        {Language::pt, "delete", "Apagar"},
        {Language::de, "copiedToClipboard", "In die Zwischenablage kopiert"},
        {Language::de, "clipboardCopied", "In Zwischenablage kopiert"},
        {Language::de, "signIn", "Anmelden"},
        {Language::fr, "signIn", "Se connecter"},
        {Language::pt, "signIn", "Entrar"},
        {Language::it, "masterPassword", "Master password"},
        {Language::de, "codeLabel", "Code"},
        {Language::fr, "codeLabel", "Code"},
        {Language::es, "codeLabel", "Código"},
        {Language::pt, "codeLabel", "Código"},
        {Language::it, "codeLabel", "Codice"},
        {Language::de, "unlockAppTitle", "Kelvory entsperren"},
        {Language::fr, "unlockAppTitle", "Déverrouiller Kelvory"},
        {Language::it, "collectionsLabel", "Collection"},
        {Language::it, "collectionsSection", "Collezioni"},
        {Language::fr, "deleteProfileQuestion", QStringLiteral("Supprimer le profil") + kNbsp + "?"},
        {Language::de, "loginType", "Anmeldung"},
        {Language::es, "loginType", "Acceso"},
        {Language::fr, "loginType", "Identifiant"},
        {Language::it, "loginType", "Accesso"},
        {Language::pt, "loginType", "Credencial"},
        {Language::de, "portLabel", "Port"},
        {Language::fr, "portLabel", "Port"},
        {Language::es, "portLabel", "Puerto"},
        {Language::it, "portLabel", "Porta"},
        {Language::pt, "portLabel", "Porta"},
        {Language::es, "attachmentsSection", "Archivos adjuntos"},
        {Language::es, "attachments", "Adjuntos"},
        {Language::es, "restoreVaultQuestion", QStringLiteral("¿Restaurar la bóveda?")},
        {Language::es, "restoreVaultConfirmTitle", QStringLiteral("¿Restaurar el vault?")},
        {Language::fr, "importTitle", "Importation"},
        {Language::fr, "wipe", "Effacer"},
        {Language::it, "wipe", "Cancella"},
        {Language::pt, "wipe", "Apagar"},
        {Language::de, "eventSignIn", "Anmeldung"},
        {Language::es, "eventSignIn", QStringLiteral("Inicio de sesión")},
        {Language::pt, "eventSignIn", QStringLiteral("Início de sessão")},
        {Language::de, "eventSignOut", "Abmeldung"},
        {Language::es, "eventSignOut", QStringLiteral("Cierre de sesión")},
        {Language::pt, "eventSignOut", QStringLiteral("Fim de sessão")},
        {Language::it, "eventSnapshotRestored", "Ripristino snapshot"},
        {Language::de, "eventSendCreated", "Send erstellt"},
        {Language::de, "eventSendDeleted", QStringLiteral("Send gelöscht")},
        {Language::fr, "eventSendDeleted", QStringLiteral("Send supprimé")},
        {Language::de, "themeSystem", "System (automatisch)"},
        {Language::de, "devicesSubtitle",
         QStringLiteral("Verwalte die mit deinem Tresor verbundenen Geräte")},
        {Language::pt, "password", "Palavra-passe"},
        {Language::pt, "settings", QStringLiteral("Definições")},
        {Language::pt, "download", "Transferir"},
        // The catalogue-loading table, which names its keys differently (see docs/l10n.md).
        {Language::de, "vaultStatistics", "Vault-Statistiken"},
        {Language::es, "vaultStatistics", QStringLiteral("Estadísticas del vault")},
        {Language::fr, "vaultStatistics", QStringLiteral("Statistiques du coffre")},
        {Language::it, "vaultStatistics", "Statistiche vault"},
        {Language::pt, "vaultStatistics", QStringLiteral("Estatísticas do cofre")},
        {Language::de, "passwordHealth", "Passwort-Gesundheit"},
        {Language::es, "passwordHealth", QStringLiteral("Salud de Contraseñas")},
        {Language::fr, "passwordHealth", QStringLiteral("Santé des mots de passe")},
        {Language::it, "passwordHealth", "Salute Password"},
        {Language::pt, "passwordHealth", QStringLiteral("Saúde das palavras-passe")},
        {Language::de, "sensitiveBreach", "Sensibles Leak"},
        {Language::es, "sensitiveBreach", "Brecha sensible"},
        {Language::fr, "sensitiveBreach", "Fuite sensible"},
        {Language::it, "sensitiveBreach", "Breach sensibile"},
        {Language::pt, "sensitiveBreach", QStringLiteral("Fuga sensível")},
        {Language::de, "renameFolderLabel", "Ordner umbenennen"},
        {Language::es, "renameFolderLabel", "Renombrar carpeta"},
        {Language::fr, "renameFolderLabel", "Renommer le dossier"},
        {Language::it, "renameFolderLabel", "Rinomina cartella"},
        {Language::pt, "renameFolderLabel", "Renomear pasta"},
        {Language::de, "exposedData", "Offengelegte Daten"},
        {Language::es, "exposedData", "Datos expuestos"},
        {Language::fr, "exposedData", QStringLiteral("Données exposées")},
        {Language::it, "exposedData", "Dati esposti"},
        {Language::pt, "exposedData", "Dados expostos"},
        {Language::de, "customFields", "Benutzerdefinierte Felder"},
        {Language::es, "customFields", "Campos personalizados"},
        {Language::fr, "customFields", QStringLiteral("Champs personnalisés")},
        {Language::it, "customFields", "Campi personalizzati"},
        {Language::pt, "customFields", "Campos personalizados"},
        {Language::de, "requireMasterPassword", "Master-Passwort anfordern"},
        {Language::es, "requireMasterPassword", QStringLiteral("Requerir contraseña maestra")},
        {Language::fr, "requireMasterPassword", "Exiger le mot de passe principal"},
        {Language::it, "requireMasterPassword", "Richiedi master password"},
        {Language::pt, "requireMasterPassword", "Pedir palavra-passe mestra"},
        {Language::de, "tapToCheckPasswords",
         QStringLiteral("Tippen Sie auf die Schaltfläche oben, um zu prüfen")},
        {Language::es, "tapToCheckEmails", QStringLiteral("Pulsa el botón de arriba para comprobar")},
        {Language::fr, "tapToCheckUrls", "Appuyez sur le bouton ci-dessus pour vérifier"},
        {Language::it, "tapToCheckPasswords", "Premi il pulsante sopra per controllare"},
        {Language::pt, "tapToCheckEmails", QStringLiteral("Toque no botão acima para verificar")},
        {Language::de, "quickFill", QStringLiteral("Schnellausfüllung")},
        {Language::es, "quickFill", QStringLiteral("Relleno rápido")},
        {Language::fr, "quickFill", "Remplissage rapide"},
        {Language::it, "quickFill", "Compila rapido"},
        {Language::pt, "quickFill", QStringLiteral("Preenchimento rápido")},
        {Language::de, "fieldValue", "Wert"},
        {Language::es, "fieldValue", "Valor"},
        {Language::fr, "fieldValue", "Valeur"},
        {Language::it, "fieldValue", "Valore"},
        {Language::pt, "fieldValue", "Valor"},
    };
    // A mismatch does not stop the loop, so one run lists every differing row with its language
    // and key.
    for (const auto& c : cases) {
        EXPECT_EQ(textFor(c.language, c.key), c.expected)
            << languageCode(c.language).toStdString() << " " << c.key;
    }
}

// Only the opening words are fixed, and the rest of the sentence may be phrased freely as long as
// both service names appear in it. The English opening already runs up to the second name.
TEST(Catalogue, aliasSubtitleOpensAsQuotedAndNamesBothServices) {
    const std::map<Language, QString> openings = {
        {Language::de, "Wegwerfadressen"},
        {Language::es, "Genera direcciones desechables"},
        {Language::fr, QStringLiteral("Générez des adresses jetables")},
        {Language::it, "Genera indirizzi usa e getta"},
        {Language::pt, QStringLiteral("Gere endereços descartáveis")},
        {Language::en, "Generate disposable addresses with SimpleLogin or "}};
    for (const auto& [language, opening] : openings) {
        const QString text = catalogue(language)->emailAliasSubtitle();
        EXPECT_TRUE(text.startsWith(opening)) << text.toStdString();
        EXPECT_TRUE(text.contains("SimpleLogin") && text.contains("addy.io")) << text.toStdString();
    }
}

TEST(Catalogue, namesThatStayTheSameReadTheSameInEveryLanguage) {
    // These keys are also the allowed ones in the set named everywhere in the next test. A key
    // added here needs an entry there too, because a text equal to English fails that test unless
    // it is listed.
    const std::vector<const char*> keys = {"bullet", "url", "cvv", "totp", "totpCodePlaceholder",
                                           "yubiKeyLabel", "webAuthnLabel", "secretsManager", "threatMalware",
                                           "passkey", "passkeys", "internalUrlHint", "externalUrlHint",
                                           "developerWebsiteUrl", "duoLabel", "httpsTag",
                                           // each language under its own name, as every menu shows it
                                           "languageChoiceEn", "languageChoiceDe", "languageChoiceEs",
                                           "languageChoiceFr", "languageChoiceIt", "languageChoicePt"};
    for (const char* key : keys) {
        const QString english = textFor(Language::en, key);
        for (Language l : translatedLanguages()) {
            EXPECT_EQ(textFor(l, key), english) << key;
        }
    }
    // Equality between languages would also hold if all of them were wrong in the same way, so two
    // English values are pinned to their exact text.
    EXPECT_EQ(textFor(Language::en, "bullet"), QStringLiteral("•"));
    EXPECT_EQ(textFor(Language::en, "totpCodePlaceholder"), "000000");
}

// An untranslated copy of an English text is a translation left out. The texts below really
// are the same words in the language (names, codes, loan words).
TEST(Catalogue, onlyKnownTextsReadAsInEnglish) {
    // Keys allowed to equal English in any language; those that coincide in one language only
    // belong in the map below.
    const std::set<QString> everywhere = {"bullet",
                                          "url",
                                          "cvv",
                                          "totp",
                                          "totpCodePlaceholder",
                                          "yubiKeyLabel",
                                          "webAuthnLabel",
                                          "secretsManager",
                                          "threatMalware",
                                          "passkey",
                                          "passkeys",
                                          "internalUrlHint",
                                          "externalUrlHint",
                                          "developerWebsiteUrl",
                                          "duoLabel",
                                          "httpsTag",
                                          "languageChoiceEn",
                                          "languageChoiceDe",
                                          "languageChoiceEs",
                                          "languageChoiceFr",
                                          "languageChoiceIt",
                                          "languageChoicePt"};
    // Each translated language needs an entry, even an empty one as for Portuguese, because at()
    // throws for a missing key. Italian lists masterPassword because the quoted translations fix
    // it as "Master password".
    const std::map<Language, std::set<QString>> alike = {
        {Language::de,
         {"codeLabel", "server", "nameLabel", "tags", "portLabel", "fieldTypeText", "importTitle",
          "profileIconPerson", "profileColorOrange", "profileColorPink"}},
        {Language::es, {"error", "vault", "color", "legal"}},
        {Language::fr,
         {"codeLabel", "collectionsLabel", "collectionsSection", "options", "notes", "portLabel",
          "healthExcellent", "oneMinute", "fiveMinutes", "fifteenMinutes", "thirtyMinutes",
          "privacyIntroTitle", "privacyContactTitle", "profileColorOrange"}},
        {Language::it,
         {"masterPassword", "masterPasswordLabel", "server", "vault", "password", "emailLabel", "provider"}},
        {Language::pt, {}},
    };
    auto en = catalogue(Language::en);
    for (Language l : translatedLanguages()) {
        auto other = catalogue(l);
        for (const auto& a : textAccessors()) {
            // The check runs one way: a text equal to English must be listed, but a listed key may
            // differ without a failure. An entry therefore grants permission and does not demand
            // equality.
            if (((*other).*a.get)() == ((*en).*a.get)()) {
                EXPECT_TRUE(everywhere.count(a.key) || alike.at(l).count(a.key))
                    << languageCode(l).toStdString() << " " << a.key << " reads as in English";
            }
        }
    }
}

// For names and the ellipsis the comparison is between two yes-or-no answers, so a translation may
// neither drop one that English has nor add one that it lacks. How often it occurs is not
// compared, whereas line breaks are counted.
TEST(Catalogue, everyTextKeepsTheProductAndMakerNamesTheEllipsisAndTheLines) {
    auto en = catalogue(Language::en);
    for (Language l : translatedLanguages()) {
        auto other = catalogue(l);
        for (const auto& a : textAccessors()) {
            const QString english = ((*en).*a.get)();
            const QString text = ((*other).*a.get)();
            // Language and key are joined once and attached to each check, since a bare true/false
            // mismatch would not say which text it came from.
            const std::string where = languageCode(l).toStdString() + " " + a.key;
            EXPECT_FALSE(text.isEmpty()) << where;
            EXPECT_EQ(text.contains("Kelvory"), english.contains("Kelvory")) << where;
            EXPECT_EQ(text.contains("Morvane"), english.contains("Morvane")) << where;
            EXPECT_EQ(text.contains(QChar(0x2026)), english.contains(QChar(0x2026))) << where;
            // Three full stops are a different string from the single character U+2026. If English
            // has no ellipsis, a translation with three dots would pass the check above, and only
            // this one catches it.
            EXPECT_FALSE(text.contains("...")) << where;
            EXPECT_EQ(text.count('\n'), english.count('\n')) << where;
        }
    }
}

TEST(Catalogue, urlFormatsHelpKeepsItsExampleLinesInEveryLanguage) {
    const QStringList english = catalogue(Language::en)->urlFormatsHelp().split('\n');
    // The fixed size has to hold before the lines are indexed, so this check ends the test on
    // failure. A line added to the help text needs a new count here and perhaps a new last index.
    ASSERT_EQ(english.size(), 12);
    EXPECT_EQ(english[2], "");
    // The doubled backslash is C++ escaping; the text itself holds a single one, as in
    // server\instance.
    EXPECT_EQ(english[11], QStringLiteral("• ssms://server\\instance"));
    for (Language l : translatedLanguages()) {
        const QStringList lines = catalogue(l)->urlFormatsHelp().split('\n');
        // The sizes must match before the loop below reads both lists by the same index.
        ASSERT_EQ(lines.size(), english.size());
        EXPECT_EQ(lines[2], "");
        for (int i = 4; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i], english[i]);
        }
    }
}

// The loop searches for an ordinary space before the marks and just inside brackets, so a no-break
// space in the same place passes. It walks the accessors, which take no arguments, so texts with
// parameters need a check of their own.
TEST(Catalogue, frenchSetsANoBreakSpaceBeforeDoublePunctuation) {
    auto fr = catalogue(Language::fr);
    for (const auto& a : textAccessors()) {
        const QString text = ((*fr).*a.get)();
        for (const char* mark : {" ?", " !", " :", " ;", "( ", " )"}) {
            EXPECT_FALSE(text.contains(QLatin1String(mark))) << a.key << " holds \"" << mark << "\"";
        }
    }
    // The loop cannot tell when the space is left out altogether: "Erreur: x" holds none of the
    // forbidden pairs. These two exact texts show that the no-break space is really there, the
    // second one in a message with a parameter.
    EXPECT_EQ(fr->logOutQuestion(), QStringLiteral("Se déconnecter") + kNbsp + "?");
    EXPECT_EQ(fr->errorWithDetail("x"), QStringLiteral("Erreur") + kNbsp + ": x");
}

// The words are searched as parts of the lower-cased text, so "Senha" at the start of a sentence
// is found too. A longer word that contains one of them is also reported: "cautela" would fail
// because of "tela".
TEST(Catalogue, portugueseIsTheEuropeanVariant) {
    auto pt = catalogue(Language::pt);
    for (const auto& a : textAccessors()) {
        const QString text = ((*pt).*a.get)().toLower();
        for (const char* brazilian : {"senha", "arquivo", "usuário", "configurações", "baixar", "tela"}) {
            // Words such as "usuário" are UTF-8 in the source and have to be decoded before they
            // can match the text.
            EXPECT_FALSE(text.contains(QString::fromUtf8(brazilian)))
                << a.key << " uses \"" << brazilian << "\"";
        }
    }
}

// QString shares its buffer between copies, so two reads of one stored text point at the same
// characters. If save() built a new string each time, the addresses would differ, because both
// results are alive when they are compared.
TEST(Catalogue, readingAPlainTextCopiesNothing) {
    AppLocalizationsDe de;
    const QString first = de.save();
    const QString second = de.save();
    EXPECT_EQ(first, "Speichern");
    // constData() does not detach a shared string, so reading the address leaves the sharing as it
    // was.
    EXPECT_EQ(first.constData(), second.constData());
}
