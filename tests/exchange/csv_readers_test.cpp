/*
 * Checks how CSV text becomes vault items: which layout a header is recognised as, how columns map
 * to fields, which rows are skipped and which error code a bad header gives. Some tests go through
 * kCsvImportService, which detects the layout and picks the reader; others call CsvImporter or
 * BitwardenCsvImporter directly to reach cases that detection would stop. Results are mostly
 * compared as describeItem lines, where "~" is an absent value.
 */
#include "exchange/csv/bitwarden_csv_importer.h"
#include "exchange/csv/csv_import_service.h"
#include "exchange/csv/csv_importer.h"

#include "tests/exchange/csv_fixtures.h"
#include "tests/support/failures.h"

#include <gtest/gtest.h>

using namespace kelvory;
using test::csvFixture;
using test::describeItems;

namespace {
// Gives the error code of an import through the service, or "no failure" when it goes through; the
// result itself is dropped. Other exceptions aren't caught and fail the test.
QString formatFailure(const QString& text) {
    try {
        kCsvImportService.importCsv(text);
    } catch (const CsvFormatError& e) {
        // The message has to be the bare code, so showing or matching either gives the same text.
        EXPECT_EQ(e.message(), e.code());
        return e.code();
    }
    return QStringLiteral("no failure");
}
} // namespace

// Real exports of each source, each as its exporter writes it (quoting, line ends, a
// byte-order mark), read through the entry point.
TEST(CsvReaders, EachSourcesExportIsRecognisedReadAndCounted) {
    // A fixture, the layout it must be recognised as, its items as describeItem lines and the
    // number of rows skipped.
    struct Case {
        QString file;
        DetectedCsvFormat format;
        QStringList items;
        int skipped;
    };
    const Case cases[] = {
        {"chrome_passwords.csv",
         DetectedCsvFormat::chrome,
         {
             // Passwords are taken as they stand, spaces included.
             "login|accounts.google.com|alice@example.com|  s3cret with spaces  |~|"
             "https://accounts.google.com/signin/v2/identifier|~|-|0",
             "login|shop.example.org|bob|pa\"ss|~|https://shop.example.org/login|line one\r\nline two, with "
             "comma|-|0",
             "login|GitHub|dave|p,w|~|https://github.com/session|~|-|0",
         },
         1}, // the row without name and URL; the blank line and the row of commas count nowhere
        {"firefox_logins.csv",
         DetectedCsvFormat::firefox,
         {
             "login|www.mozilla.org|ffuser|ffpass|~|https://www.mozilla.org|~|-|0",
             "login|intranet.example.com|admin|realm pw|~|https://intranet.example.com:8443|~|-|0",
         },
         1},
        {"safari_passwords.csv",
         DetectedCsvFormat::safari,
         {
             "login|example.com "
             "(sam)|sam|pw1|otpauth://totp/Example:sam?secret=JBFHX9CSUMMI2IFV&issuer=Example|"
             "https://example.com/|a note|-|0",
             "login|news.example.net|reader|pw2|~|https://news.example.net/|~|-|0",
         },
         0},
        {"lastpass_export.csv",
         DetectedCsvFormat::lastPass,
         {
             "login|My Bank|lpuser|lppass|JBFHX9CSUMMI2IFV|https://bank.example.com/login|Security answer: "
             "blue|fav|0",
             "secureNote|Note|NoteType:Server\nHostname:db1|-|0",
             "secureNote|Home Wifi|Wifi password: hunter2|-|0",
         },
         0},
        {"bitwarden_export.csv",
         DetectedCsvFormat::bitwarden,
         {
             "login|Jira|jane|jira-pw|otpauth://totp/Jira?secret=ABC|https://jira.example.com|~|fav|1",
             "secureNote|Recovery codes|  code-1\n  code-2|-|0",
         },
         1},
    };
    // The file name is added to each check because all sources share this loop.
    for (const Case& c : cases) {
        const CsvImportResult r = kCsvImportService.importCsv(csvFixture(c.file));
        EXPECT_EQ(r.format, c.format) << c.file.toStdString();
        EXPECT_EQ(describeItems(r.items), c.items) << c.file.toStdString();
        EXPECT_EQ(r.skipped, c.skipped) << c.file.toStdString();
        for (const VaultItem& item : r.items) {
            // Nothing is taken from folder or grouping columns, and the vault assigns the id.
            EXPECT_TRUE(item.id.isEmpty());
            EXPECT_FALSE(item.folderId);
            EXPECT_TRUE(item.fields.isEmpty());
            // The same fixed date for all items, 1 January 1970 in local time, not the time of the
            // import, which keeps the result the same from run to run.
            EXPECT_EQ(item.revisionDate, DateTime::localFromFields(1970, 1, 1));
        }
    }
}

// The first row has no URL, so the realm names it and the URI list stays empty. In the second,
// "example.com" has no scheme and so yields no host; with no realm either, the URL text itself
// becomes the name.
TEST(CsvReaders, AFirefoxRowWithoutHostIsNamedByItsRealmOrItsUrl) {
    const auto r = CsvImporter(DetectedCsvFormat::firefox)
                       .parse("url,username,password,httpRealm\n"
                              ",u,p,Intranet Realm\n"
                              "example.com,u2,p2,\n");
    EXPECT_EQ(describeItems(r.items), (QStringList{"login|Intranet Realm|u|p|~||~|-|0",
                                                   "login|example.com|u2|p2|~|example.com|~|-|0"}));
}

// The second row ends in an empty notes value, which is read as absent ("~") and not as an empty
// string.
TEST(CsvReaders, TrimmingKeepsCredentialsWholeAndDropsEmptyValues) {
    const auto r = kCsvImportService.importCsv("name,url,username,password,notes\n"
                                               "  Site  ,  https://site.example/  ,  ,   ,  note  \n"
                                               "Other,,u,p,\n");
    // Spaces-only user name and password stay (they may be the secret); the name, URL and
    // notes are trimmed; an empty URL gives no URI.
    EXPECT_EQ(describeItems(r.items), (QStringList{"login|Site|  |   |~|https://site.example/|note|-|0",
                                                   "login|Other|u|p|~||~|-|0"}));
}

// A header is first matched to a layout and then checked for the columns that layout needs. So
// "url,username,password,grouping" is recognised and fails for its missing name, while "name,url"
// matches nothing and is unknown.
TEST(CsvReaders, MissingColumnsAndBadHeadersFailWithTheirCodes) {
    // A header without rows is no failure, as the first case shows; an empty or blank text is,
    // because there is no header to recognise.
    const std::pair<QString, QString> cases[] = {
        {"url,username,password,httpRealm\n", "no failure"},
        {"username,password,httpRealm\nu,p,r\n", "csv_missing_column_url"},
        {"url,username,httpRealm\n", "csv_missing_column_password"},
        {"url,username,password,grouping\n", "csv_missing_column_name"},
        {"type,name\n", "no failure"},
        {"name,url\n", "csv_format_unknown"},
        {"  \n", "csv_format_unknown"},
        {"", "csv_format_unknown"},
    };
    for (const auto& [text, code] : cases) {
        EXPECT_EQ(formatFailure(text), code) << text.toStdString();
    }
    // Readers used directly: the same codes, and the checks the detection never lets through.
    const auto codeOf = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const CsvFormatError& e) {
            return e.code();
        }
        return QStringLiteral("no failure");
    };
    EXPECT_EQ(codeOf([] { CsvImporter(DetectedCsvFormat::safari).parse("url,password\n"); }),
              "csv_missing_column_title");
    EXPECT_EQ(codeOf([] { BitwardenCsvImporter().parse("name,notes\nx,y"); }), "csv_missing_column_type");
    EXPECT_EQ(codeOf([] { BitwardenCsvImporter().parse("type,notes\nx,y"); }), "csv_missing_column_name");
    // Called directly, the reader takes blank text as an empty file; through the service the blank
    // text above gives csv_format_unknown.
    EXPECT_EQ(CsvImporter(DetectedCsvFormat::chrome).parse(" \n ").items.size(), 0);
    // This is a misuse of the class and not a bad file, so it is caught as AppError and compared
    // as a whole Failure, message included.
    try {
        CsvImporter(DetectedCsvFormat::bitwarden).parse("type,name\n");
        // Reached just when nothing was thrown, which would otherwise let the test pass unnoticed.
        ADD_FAILURE() << "no failure";
    } catch (const AppError& e) {
        EXPECT_EQ(e.failure(), (Failure{"wrong_importer", "Use BitwardenCsvImporter for bitwarden format"}));
    }
}

// Type words are trimmed and matched without regard to case, and an unknown one such as "document"
// becomes a login. Favourite and reprompt are trimmed too, and a reprompt that is no number ("x")
// gives 0.
TEST(CsvReaders, BitwardenRowsTakeTheirTypeFavouriteRepromptAndWholeNotes) {
    const auto r = BitwardenCsvImporter().parse(
        "type,name,favorite,reprompt,notes,login_username,card_number,identity_email,sshkey_privatekey,"
        "sshkey_keyfingerprint\n"
        " Secure_Note ,A,1, 1 ,  keep my spaces  ,u,,,,\n"
        "document,B,0,x,   ,u,,,,\n"
        "CARD,C, 1 ,,,,4111 1111,,,\n"
        "identity,D,,-1,,,,d@example.com,,\n"
        "ssh,E,,,,,,,\"-----BEGIN KEY-----\nabc\n-----END KEY-----\n\",SHA256:xyz\n"
        ",F,,,,u,,,,\n"
        "login,,1,1,lost,u,,,,\n");
    // Asserted, because the checks below index into the list up to 5.
    ASSERT_EQ(r.items.size(), 6);
    EXPECT_EQ(r.skipped, 1); // the row without a name, though it holds data
    // Row A has a login_username, but a note takes no login part, so "u" is gone. Its notes keep
    // their outer spaces, while the notes of B, made of spaces alone, count as absent.
    EXPECT_EQ(describeItems(r.items).mid(0, 2),
              (QStringList{"secureNote|A|  keep my spaces  |fav|1", "login|B|u|~|~||~|-|0"}));
    EXPECT_EQ(r.items[2].type, CipherType::card);
    EXPECT_EQ(r.items[2].card->number, "4111 1111");
    EXPECT_TRUE(r.items[2].favorite);
    EXPECT_EQ(r.items[3].identity->email, "d@example.com");
    // A negative number is taken as it stands and not cut to zero.
    EXPECT_EQ(r.items[3].reprompt, -1);
    EXPECT_EQ(r.items[4].type, CipherType::sshKey);
    // A private key keeps its final line break, without which it does not load.
    EXPECT_EQ(r.items[4].sshKey->privateKey, "-----BEGIN KEY-----\nabc\n-----END KEY-----\n");
    EXPECT_EQ(r.items[4].sshKey->keyFingerprint, "SHA256:xyz");
    EXPECT_EQ(r.items[5].type, CipherType::login); // an empty type word reads as login
}

// Type and name are enough for the layout to be recognised. With no login columns, user name,
// password and code are absent, but the item still has a login part; "note" is accepted as a word
// for a secure note.
TEST(CsvReaders, ABareTypeAndNameHeaderGivesPlainLogins) {
    const auto r = kCsvImportService.importCsv("type,name\nlogin,One\nnote,Two\n");
    EXPECT_EQ(describeItems(r.items), (QStringList{"login|One|~|~|~||~|-|0", "secureNote|Two|~|-|0"}));
}

// In UTF-8 the bytes E9 and EF would start longer sequences, but a comma and a "v" follow. Each
// bad byte becomes one U+FFFD and the next character survives, so the comma still ends the field
// and the row keeps its columns.
TEST(CsvReaders, AWindows1252FileReadsWithReplacementCharacters) {
    // "Café" and "naïve" as Windows-1252 bytes.
    const QByteArray bytes = "name,url,username,password\nCaf\xE9,https://cafe.example,na\xEFve,pw\n";
    const auto r = kCsvImportService.importCsv(decodeCsvBytes(bytes));
    // Asserted, since the next lines read the first item.
    ASSERT_EQ(r.items.size(), 1);
    EXPECT_EQ(r.items[0].name, QString::fromUtf16(u"Caf\uFFFD"));
    EXPECT_EQ(r.items[0].login->username, QString::fromUtf16(u"na\uFFFDve"));
}
