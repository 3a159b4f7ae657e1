/*
 * Checks the messages that take arguments, in two ways. Tables of hand-written rows pin exact
 * texts: expectAll builds the catalogue of each row, runs the row's call on it and compares the
 * result. Sweeps over kMessageSpecs and kMessages then cover the templates in all languages, once
 * against ICU's MessageFormat and once for the count being visible. The sweeps call
 * l10n::formatMessage directly with arguments built from the parameter kinds, so a new template in
 * those tables is covered without a new row, while exact wording is guarded only by the rows.
 */
#include "l10n/catalogue_tables.h"
#include "l10n/message_format.h"
#include "l10n_test_support.h"

#include <unicode/msgfmt.h>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <functional>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// The no-break space that French sets before a colon or question mark and that some compact
// numbers have before their unit. It looks like an ordinary space in an editor but compares as
// different, so expected texts spell it out through this constant.
const QString kNbspText = QString(QChar(0x00A0));

struct PluralCase {
    Language language;
    // A std::function, because most rows use lambdas without a capture while some capture a local
    // text by reference. Those references stay valid because expectAll runs the rows before the
    // test function returns.
    std::function<QString(const AppLocalizations&)> format;
    QString expected;
};

// Each row gets a fresh catalogue, which lives until its comparison is finished. A mismatch does
// not stop the loop; the index and language code in the output tell which row failed.
void expectAll(const std::vector<PluralCase>& cases) {
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].format(*catalogue(cases[i].language)), cases[i].expected)
            << "case " << i << " (" << languageCode(cases[i].language).toStdString() << ")";
    }
}

// MSG(daysCount(0)) becomes a lambda returning l.daysCount(0). Commas between the arguments of the
// call are protected by its own parentheses. The lambda captures nothing, so a call that needs a
// local variable must be written out by hand, as the rows with quoted names do.
#define MSG(call) [](const AppLocalizations& l) { return l.call; }

} // namespace

// In French and Portuguese 0 falls in the "one" category: the form must still show 0.
TEST(Messages, zeroInTheOneCategoryShowsTheRealCount) {
    // A form with a literal 1 in it would still pass for a count of 1, so the rows for 0 are the
    // ones that catch it: breachesCount(0) would then read "1 fuite" in French.
    expectAll({
        {Language::fr, MSG(breachesCount(0)), "0 fuite"},
        {Language::fr, MSG(breachesCount(1)), "1 fuite"},
        {Language::fr, MSG(breachesCount(2)), "2 fuites"},
        {Language::pt, MSG(breachesCount(0)), "0 fuga"},
        {Language::fr, MSG(daysCount(0)), "0 jour"},
        {Language::fr, MSG(daysCount(1)), "1 jour"},
        {Language::fr, MSG(daysCount(2)), "2 jours"},
        {Language::pt, MSG(daysCount(0)), "0 dia"},
        {Language::pt, MSG(daysCount(1)), "1 dia"},
        {Language::pt, MSG(daysCount(2)), "2 dias"},
        {Language::fr, MSG(daysUntilApprovalCount(0)), QStringLiteral("0 jour avant l’approbation")},
        {Language::pt, MSG(daysUntilApprovalCount(0)), QStringLiteral("0 dia até à aprovação")},
        {Language::fr, MSG(pendingChangesCount(0)), "0 modification en attente de synchronisation"},
        {Language::pt, MSG(pendingChangesCount(0)), "0 alteração por sincronizar"},
        {Language::fr, MSG(selectedCount(0)), QStringLiteral("0 sélectionné")},
        {Language::fr, MSG(selectedCount(1)), QStringLiteral("1 sélectionné")},
        {Language::fr, MSG(selectedCount(2)), QStringLiteral("2 sélectionnés")},
        {Language::pt, MSG(urlsCheckedCount(0)), "0 URL verificada"},
        {Language::pt, MSG(urlsCheckedCount(2)), "2 URLs verificadas"},
        {Language::fr, MSG(distinctTagsCount(0)), QStringLiteral("0 étiquette distincte")},
        {Language::fr, MSG(distinctTagsCount(2)), QStringLiteral("2 étiquettes distinctes")},
        // The zero form comes before the "one" category.
        {Language::fr, MSG(foldersCount(0)), "Aucun dossier"},
        {Language::pt, MSG(foldersCount(0)), "Sem pastas"},
        {Language::fr, MSG(foldersCount(1)), "1 dossier"},
        {Language::pt, MSG(foldersCount(2)), "2 pastas"},
    });
}

TEST(Messages, formsFollowEachLanguagesRules) {
    // Here 0 takes the plural form, unlike in French and Portuguese: Spanish gives "0 brechas",
    // not "0 brecha". The rows for 1 and for larger counts fix both sides of the split, also where
    // the noun stays the same, as in Italian "1 breach" and "2 breach". At a million the text must
    // fall back to the general plural form.
    expectAll({
        {Language::en, MSG(foldersCount(0)), "No folders"},
        {Language::en, MSG(foldersCount(1)), "1 folder"},
        {Language::en, MSG(foldersCount(2)), "2 folders"},
        {Language::en, MSG(selectedCount(1)), "1 selected"},
        {Language::en, MSG(selectedCount(2)), "2 selected"},
        {Language::de, MSG(selectedCount(1)), QStringLiteral("1 ausgewählt")},
        {Language::en, MSG(confirmPermanentDeleteItemsCount(1)),
         "Permanently delete 1 item? This cannot be undone."},
        {Language::en, MSG(confirmPermanentDeleteItemsCount(3)),
         "Permanently delete 3 items? This cannot be undone."},
        {Language::en, MSG(expiresInDaysCount(1)), "Expires in 1 day"},
        {Language::en, MSG(expiresInDaysCount(0)), "Expires in 0 days"},
        {Language::de, MSG(expiresInDaysCount(1)), QStringLiteral("Läuft in 1 Tag ab")},
        {Language::de, MSG(expiresInDaysCount(5)), QStringLiteral("Läuft in 5 Tagen ab")},
        {Language::en, MSG(breachesCount(0)), "0 breaches"},
        {Language::en, MSG(breachesCount(1)), "1 breach"},
        {Language::en, MSG(breachesCount(3)), "3 breaches"},
        {Language::de, MSG(breachesCount(1)), "1 Leak"},
        {Language::de, MSG(breachesCount(3)), "3 Leaks"},
        {Language::es, MSG(breachesCount(1)), "1 brecha"},
        {Language::es, MSG(breachesCount(0)), "0 brechas"},
        {Language::it, MSG(breachesCount(1)), "1 breach"},
        {Language::it, MSG(breachesCount(2)), "2 breach"},
        {Language::it, MSG(totalCount(1)), "1 totale"},
        {Language::it, MSG(totalCount(2)), "2 totali"},
        {Language::it, MSG(urlsCheckedCount(1)), "1 URL verificato"},
        {Language::it, MSG(urlsCheckedCount(0)), "0 URL verificati"},
        {Language::it, MSG(itemsWithoutFolderCount(1)), "1 elemento senza cartella"},
        {Language::it, MSG(itemsWithoutFolderCount(4)), "4 elementi senza cartella"},
        {Language::en, MSG(loginsAnalysedCount(1)), "1 login analysed"},
        {Language::en, MSG(loginsAnalysedCount(0)), "0 logins analysed"},
        {Language::en, MSG(daysUntilApprovalCount(1)), "1 day until approval"},
        {Language::en, MSG(daysUntilApprovalCount(7)), "7 days until approval"},
        {Language::de, MSG(accountsExposedCount(12)), "12 Konten betroffen"},
        // Spanish, Italian and Portuguese put exact millions in "many", which has no form here.
        {Language::es, MSG(daysCount(1000000)), QStringLiteral("1000000 días")},
        {Language::it, MSG(daysCount(1000000)), "1000000 giorni"},
        {Language::pt, MSG(daysCount(1000000)), "1000000 dias"},
        {Language::fr, MSG(breachesCount(1000000)), "1000000 fuites"},
        {Language::de, MSG(daysCount(1000000)), "1000000 Tage"},
        {Language::en, MSG(daysCount(1000000)), "1000000 days"},
    });
}

TEST(Messages, integersArePlainDigitsWithoutGrouping) {
    // 1234567 must not become "1,234,567" in English, nor 24000 "24.000" in German. The limits are
    // covered too: a negative percentage keeps its plain minus sign, and a count of 0 is written
    // as a digit.
    expectAll({
        {Language::en, MSG(migratingItemsCount(1234567)), QStringLiteral("Migrating 1234567 items…")},
        {Language::de, MSG(auditPageSummary(1000, 1200, 24000)),
         QStringLiteral("Seite 1000/1200 · 24000 Einträge")},
        {Language::en, MSG(auditPageSummary(1, 1, 0)), QStringLiteral("Page 1/1 · 0 entries")},
        {Language::en, MSG(latencyForLabel("Internal", 12)), "Internal: 12ms"},
        {Language::fr, MSG(latencyForLabel("Interne", 1500)), "Interne" + kNbspText + ": 1500 ms"},
        {Language::en, MSG(decryptionProgressPercent(-5)),
         "Decryption in progress: -5%. Some metrics will update when it completes."},
        {Language::en, MSG(csvImportResultCounts(10000, 2, 3)),
         "Imported 10000 items. Skipped 2 duplicates and 3 invalid rows."},
    });
}

// The other form of the pending-changes banner writes the count in ICU's short compact form.
TEST(Messages, pendingChangesUseTheCompactFormFromAThousand) {
    // The plural form follows the real count, not the shortened number: 1000 is shown as "1K" but
    // still takes "changes". Grouping can appear here, unlike in the other messages: German leaves
    // 1000 bare yet writes 12345 as "12.345". The rows for 1 use the singular form.
    expectAll({
        {Language::en, MSG(pendingChangesCount(1)), "1 change pending sync"},
        {Language::en, MSG(pendingChangesCount(2)), "2 changes pending sync"},
        {Language::en, MSG(pendingChangesCount(999)), "999 changes pending sync"},
        {Language::en, MSG(pendingChangesCount(1000)), "1K changes pending sync"},
        {Language::en, MSG(pendingChangesCount(1500)), "1.5K changes pending sync"},
        {Language::en, MSG(pendingChangesCount(2500000)), "2.5M changes pending sync"},
        // German and Italian do not shorten thousands.
        {Language::de, MSG(pendingChangesCount(1000)),
         QStringLiteral("1000 Änderungen warten auf Synchronisierung")},
        {Language::de, MSG(pendingChangesCount(12345)),
         QStringLiteral("12.345 Änderungen warten auf Synchronisierung")},
        {Language::de, MSG(pendingChangesCount(1500000)),
         "1,5" + kNbspText + QStringLiteral("Mio. Änderungen warten auf Synchronisierung")},
        {Language::de, MSG(pendingChangesCount(1)), QStringLiteral("1 Änderung wartet auf Synchronisierung")},
        {Language::it, MSG(pendingChangesCount(1000)), "1000 modifiche in attesa di sincronizzazione"},
        {Language::it, MSG(pendingChangesCount(1000000)),
         "1" + kNbspText + "Mln modifiche in attesa di sincronizzazione"},
        {Language::es, MSG(pendingChangesCount(1000)),
         "1" + kNbspText + "mil cambios pendientes de sincronizar"},
        {Language::es, MSG(pendingChangesCount(1)), "1 cambio pendiente de sincronizar"},
        {Language::fr, MSG(pendingChangesCount(1000)),
         "1" + kNbspText + "k modifications en attente de synchronisation"},
        {Language::fr, MSG(pendingChangesCount(1)), "1 modification en attente de synchronisation"},
        {Language::pt, MSG(pendingChangesCount(1500)),
         "1,5" + kNbspText + QStringLiteral("mil alterações por sincronizar")},
        {Language::pt, MSG(pendingChangesCount(1)), QStringLiteral("1 alteração por sincronizar")},
    });
}

TEST(Messages, textArgumentsAreInsertedUnchanged) {
    // Braces, apostrophes and the hash sign mean something in a message pattern. If an argument
    // were inserted first and the result parsed afterwards, they would vanish or be replaced. The
    // single apostrophe and the space at the end also reveal a lost quote or trimming.
    const QString tricky = QStringLiteral("a \"b\" {c} 'd' #1 ' ");
    // An empty argument leaves the rest of the template as it is, including the space after "to".
    expectAll({
        {Language::en, MSG(exportedToPath("")), "Exported to "},
        {Language::en, [&](const AppLocalizations& l) { return l.confirmDeleteFolderNamed(tricky); },
         "Delete \"" + tricky + "\" folder? Items in this folder will not be deleted."},
        {Language::de, [&](const AppLocalizations& l) { return l.confirmRemoveProfileNamed(tricky); },
         QStringLiteral("Das Profil „") + tricky +
             QStringLiteral("“ wird entfernt. Die Einträge bleiben unverändert.")},
        {Language::fr, [&](const AppLocalizations& l) { return l.confirmRemoveProfileNamed(tricky); },
         QStringLiteral("Le profil «") + kNbspText + tricky + kNbspText +
             QStringLiteral("» sera supprimé. Les éléments ne seront pas modifiés.")},
        {Language::de, MSG(importedCountFromSource(3, "KeePass")), "3 Elemente von KeePass importiert."},
        {Language::fr, MSG(importedCountFromSource(3, "KeePass")),
         QStringLiteral("3 élément(s) importé(s) depuis KeePass.")},
        {Language::pt, MSG(importedCountFromSource(1, "1Password")),
         "1 elemento(s) importado(s) de 1Password."},
    });
}

TEST(Messages, languageSpecificTemplatesAreUsedExactly) {
    // These wordings cannot be derived from one another. Italian, for example, saves "su" a
    // provider but "in" a path, and Spanish words a failed backup differently from a failed cloud
    // backup. Merging two similar templates would break a row here.
    expectAll({
        {Language::de, MSG(attachmentErrorWithDetail("x")),
         QStringLiteral("Datei kann nicht geöffnet werden: x")},
        {Language::es, MSG(attachmentErrorWithDetail("x")), "Error: x"},
        {Language::fr, MSG(attachmentErrorWithDetail("x")), "Erreur" + kNbspText + ": x"},
        {Language::es, MSG(externalImportFailedWithError("x")), "Error al importar: x"},
        {Language::it, MSG(externalImportFailedWithError("x")), "Importazione fallita: x"},
        {Language::de, MSG(cloudBackupSavedToProvider("MEGA")), "Backup gespeichert bei MEGA"},
        {Language::fr, MSG(cloudBackupSavedToProvider("MEGA")),
         QStringLiteral("Sauvegarde enregistrée sur MEGA")},
        {Language::it, MSG(cloudBackupSavedToProvider("MEGA")), "Backup salvato su MEGA"},
        {Language::de, MSG(backupSavedToPath("/p")), "Backup gespeichert in /p"},
        {Language::fr, MSG(backupSavedToPath("/p")), QStringLiteral("Sauvegarde enregistrée dans /p")},
        {Language::it, MSG(backupSavedToPath("/p")), "Backup salvato in /p"},
        {Language::es, MSG(backupFailedWithError("x")), "Error en la copia: x"},
        {Language::es, MSG(cloudBackupFailedWithError("x")), "Copia fallida: x"},
        {Language::de, MSG(confirmDisconnectProvider("Dropbox")), "Dropbox trennen?"},
        {Language::fr, MSG(confirmDisconnectProvider("Dropbox")),
         QStringLiteral("Déconnecter Dropbox") + kNbspText + "?"},
        {Language::fr, MSG(notAvailableForLabel("Interne")), "Interne" + kNbspText + ": N/A"},
        {Language::de, MSG(notAvailableForLabel("Intern")), "Intern: N/V"},
        {Language::pt, MSG(notAvailableForLabel("Interno")), "Interno: N/D"},
        {Language::it, MSG(notAvailableForLabel("Interno")), "Interno: N/A"},
        {Language::de, MSG(breachDateValue("1.2.2020")), "Datum: 1.2.2020"},
        {Language::fr, MSG(breachDateValue("1/2/2020")), "Date" + kNbspText + ": 1/2/2020"},
        {Language::it, MSG(breachDateValue("1/2/2020")), "Data: 1/2/2020"},
        {Language::pt, MSG(breachDateValue("1/2/2020")), "Data: 1/2/2020"},
        {Language::es, MSG(accountsExposedCount(4)), "4 cuentas expuestas"},
        {Language::fr, MSG(accountsExposedCount(4)), QStringLiteral("4 comptes exposés")},
        {Language::it, MSG(accountsExposedCount(4)), "4 account esposti"},
        {Language::pt, MSG(accountsExposedCount(4)), "4 contas expostas"},
    });
    for (Language l : allLanguages()) {
        auto c = catalogue(l);
        EXPECT_EQ(c->emergencyAccessErrorWithDetail("x"), c->errorWithDetail("x"));
        // German has its own sentence for attachments, "Datei kann nicht geöffnet werden: x",
        // pinned in the table above; the other five reuse the general error text.
        if (l != Language::de) {
            EXPECT_EQ(c->attachmentErrorWithDetail("x"), c->errorWithDetail("x"));
        }
    }
}

// ICU's own MessageFormat is the independent reference for every template of every language:
// for counts below a thousand (no grouping, no compacting) both must write the same text.
TEST(Messages, everyTemplateFormatsAsIcuMessageFormatDoes) {
    for (Language language : allLanguages()) {
        const icu::Locale locale(languageCode(language).toLatin1().constData());
        for (int k = 0; k < kMessageKeyCount; ++k) {
            const l10n::MessageSpec& spec = l10n::kMessageSpecs[k];
            // The enum value of the language picks the row and k picks the message, so the order
            // of Language must match the rows of kMessages, and kMessageSpecs must list the
            // messages in the same order as each row.
            const QStringView pattern = l10n::kMessages[static_cast<int>(language)][k];
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError{};
            // Parsed once for each pattern and reused for all nine counts. The length is passed
            // along because a string view need not end in a null character.
            icu::MessageFormat reference(
                icu::UnicodeString(pattern.utf16(), static_cast<int32_t>(pattern.size())), locale, parseError,
                status);
            // An assertion rather than an expectation, since a reference that failed to parse has
            // nothing to compare with.
            ASSERT_FALSE(U_FAILURE(status)) << spec.key;
            // 0 and 1 lie on either side of the singular split, which differs between the
            // languages. 11, 21 and 101 contain the digit 1 but still need the plural, and 999 is
            // the last count before grouping would make the two outputs differ.
            for (qint64 n : {0, 1, 2, 3, 5, 11, 21, 101, 999}) {
                std::vector<MessageArg> args;
                // args feeds our formatter; names and values feed ICU. Entry p describes the same
                // parameter in all three, so each pass of the loop must append to each of them
                // exactly once.
                std::vector<icu::UnicodeString> names;
                std::vector<icu::Formattable> values;
                for (int p = 0; p < spec.paramCount; ++p) {
                    names.emplace_back(spec.params[p].name);
                    if (spec.params[p].kind == l10n::ParamKind::Text) {
                        // Contains pattern syntax on purpose: both formatters must copy it into
                        // the text without reading it as a placeholder, a count or a quoted part.
                        const QString text = QStringLiteral("«{x}» '#'");
                        args.emplace_back(text);
                        values.emplace_back(
                            icu::UnicodeString(text.utf16(), static_cast<int32_t>(text.size())));
                    } else {
                        // Later parameters get different numbers, so that swapped placeholders
                        // show up: n = 5 gives 5, 6, 7. The remainder keeps them below a thousand,
                        // where ICU would start grouping: for n = 999 the second parameter is 1000
                        // % 1000 = 0.
                        const qint64 value = p == 0 ? n : (n + p) % 1000;
                        args.emplace_back(value);
                        // The cast selects the 64-bit constructor of Formattable. On platforms
                        // where qint64 and int64_t are distinct types, the call would otherwise be
                        // ambiguous.
                        values.emplace_back(static_cast<int64_t>(value));
                    }
                }
                icu::UnicodeString expected;
                // ICU functions do nothing when they are handed a status that already holds an
                // error, so it is reset before each use.
                status = U_ZERO_ERROR;
                reference.format(names.data(), values.data(), spec.paramCount, expected, status);
                ASSERT_FALSE(U_FAILURE(status)) << spec.key;
                const QString ours = l10n::formatMessage(language, pattern, spec, args);
                // Both sides hold UTF-16, so ICU's buffer can be read as QChar. The length is
                // given because the buffer need not be null-terminated.
                EXPECT_EQ(ours,
                          QString(reinterpret_cast<const QChar*>(expected.getBuffer()), expected.length()))
                    << languageCode(language).toStdString() << " " << spec.key << " n=" << n;
            }
        }
    }
}

// Every form of every plural shows the count it was given (the zero form of the folder count
// aside), in every language, also at 0 where French and Portuguese take "one".
TEST(Messages, everyPluralFormShowsItsCount) {
    for (Language language : allLanguages()) {
        for (int k = 0; k < kMessageKeyCount; ++k) {
            const l10n::MessageSpec& spec = l10n::kMessageSpecs[k];
            // Messages that start with a text or a plain number are skipped; the comparison with
            // ICU covers them.
            if (spec.params[0].kind != l10n::ParamKind::Count) {
                continue;
            }
            // 0 and 1 reach the singular form in French and Portuguese, 21 has a 1 within a longer
            // number, and 1000000 reaches the plural category that the templates have no form for.
            for (qint64 n : {0, 1, 2, 7, 21, 1000000}) {
                if (QLatin1String(spec.key) == QLatin1String("foldersCount") && n == 0) {
                    continue;
                }
                std::vector<MessageArg> args;
                for (int p = 0; p < spec.paramCount; ++p) {
                    // Every parameter that is not a text gets the same n, so no other number can
                    // bring a stray 1 into the result.
                    args.emplace_back(spec.params[p].kind == l10n::ParamKind::Text
                                          ? MessageArg(QString("src"))
                                          : MessageArg(n));
                }
                const QString text =
                    l10n::formatMessage(language, l10n::kMessages[static_cast<int>(language)][k], spec, args);
                // The pending-changes banner shortens large counts, so its expected digits come
                // from compactNumber: a million is "1M" in English. Other messages must contain
                // the plain digits, "1000000".
                const QString digits = QLatin1String(spec.key) == QLatin1String("pendingChangesCount")
                                           ? l10n::compactNumber(language, n)
                                           : QString::number(n);
                EXPECT_TRUE(text.contains(digits)) << languageCode(language).toStdString() << " " << spec.key
                                                   << " n=" << n << ": " << text.toStdString();
                // Looks for a 1 standing alone, the trace of a form with a fixed 1 in it. "21" and
                // "1000000" do not match, because their 1 touches another digit, whereas "1 jour"
                // for a count of 0 does. The check is left out where a lone 1 is correct: for n =
                // 1, and for shortened numbers such as "1M".
                if (n != 1 && digits == QString::number(n)) {
                    EXPECT_FALSE(text.contains(QRegularExpression("(^|\\D)1(\\D|$)")))
                        << languageCode(language).toStdString() << " " << spec.key << " n=" << n << ": "
                        << text.toStdString();
                }
            }
        }
    }
}

// Only the profile-removal text quotes the name in the German and French manner; every other
// message quotes with straight double quotes.
TEST(Messages, namesAreQuotedWithStraightQuotesExceptInProfileRemoval) {
    const QString name = QStringLiteral("N");
    for (Language language : allLanguages()) {
        auto l10n = catalogue(language);
        for (const QString& text :
             {l10n->confirmPermanentDeleteItemNamed(name), l10n->confirmDeleteFolderNamed(name),
              l10n->confirmDeleteProjectNamed(name), l10n->confirmDeleteSecretNamed(name),
              l10n->confirmDeleteMachineAccountNamed(name)}) {
            // The quotes are searched for together with the name, so quotation marks elsewhere in
            // the sentence cannot satisfy the check.
            EXPECT_TRUE(text.contains("\"N\"")) << text.toStdString();
        }
    }
    EXPECT_TRUE(catalogue(Language::de)->confirmRemoveProfileNamed(name).contains(QStringLiteral("„N“")));
    // French also needs a no-break space on the inner side of both marks, so the expected piece is
    // put together from kNbspText.
    EXPECT_TRUE(catalogue(Language::fr)
                    ->confirmRemoveProfileNamed(name)
                    .contains("«" + kNbspText + "N" + kNbspText + "»"));
    // The remaining four languages keep straight quotes in this message as well; together with the
    // two checks above, all six are covered.
    for (Language language : {Language::en, Language::es, Language::it, Language::pt}) {
        EXPECT_TRUE(catalogue(language)->confirmRemoveProfileNamed(name).contains("\"N\""));
    }
}
