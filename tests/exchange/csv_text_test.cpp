#include "exchange/csv/csv_format.h"
#include "exchange/csv/csv_text.h"

#include <gtest/gtest.h>

using namespace kelvory;

TEST(CsvText, RecordsEndAtCrLfLoneCrAndLfOutsideQuotesOnly) {
    struct Case {
        QString text;
        QStringList records;
    };
    const Case cases[] = {
        {"a,b\r\nc,d\re,f\ng,h", {"a,b", "c,d", "e,f", "g,h"}},
        // A line break inside quotes belongs to the record; the quotes stay for field splitting.
        {"x,\"one\r\ntwo\"\ny", {"x,\"one\r\ntwo\"", "y"}},
        // A doubled quote inside quotes does not end the quoted part.
        {"\"a \"\"q\"\"\nb\"\nc", {"\"a \"\"q\"\"\nb\"", "c"}},
        // Empty lines before the first record vanish, later ones stay, and a final line
        // break gives a last empty record.
        {"\n\r\nh\n\nr\n", {"h", "", "r", ""}},
        // An unclosed quote runs to the end of the text.
        {"h\n\"open,\nstill", {"h", "\"open,\nstill"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitCsvRecords(c.text), c.records) << c.text.toStdString();
    }
}

TEST(CsvText, FieldsAreUnquotedButNeverTrimmed) {
    struct Case {
        QString record;
        QStringList fields;
    };
    const Case cases[] = {
        {"\"a, b\nc \"\"d\"\"\",e", {"a, b\nc \"d\"", "e"}},
        {" a , b ", {" a ", " b "}},
        {"a,b,", {"a", "b"}}, // a trailing comma adds no field
        {"a,,b", {"a", "", "b"}},
        {",,", {"", ""}},
        {"", {}},
        // What follows a closing quote before the next comma is a field of its own.
        {"\"q\"tail,z", {"q", "tail", "z"}},
        {"\"unclosed, to the end", {"unclosed, to the end"}},
        {"\"\",x", {"", "x"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitCsvFields(c.record), c.fields) << c.record.toStdString();
    }
}

TEST(CsvText, TrimmingCoversUnicodeSpacesAndTheByteOrderMark) {
    const QString spaces =
        QString::fromUtf16(u"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF\u0085\t\v\f ");
    EXPECT_EQ(trimCsv(spaces + "a b" + spaces), "a b");
    EXPECT_EQ(trimCsv(QString::fromUtf16(u"\u200Bx")),
              QString::fromUtf16(u"\u200Bx")); // zero width is no space
    EXPECT_EQ(stripUtf8Bom(QString::fromUtf16(u"\uFEFFname,url\n")), "name,url");
    EXPECT_EQ(trimmedOrAbsent(spaces), std::nullopt);
    EXPECT_EQ(verbatimOrAbsent("  pw  "), "  pw  ");
    EXPECT_EQ(verbatimOrAbsent(""), std::nullopt);
}

TEST(CsvText, HeaderNamesAreNormalisedAndALaterDuplicateWins) {
    const CsvHeaderIndex index = csvHeaderIndex({" URL ", "", "Name", "url"});
    EXPECT_EQ(index.value("url"), 3);
    EXPECT_EQ(index.value("name"), 2);
    EXPECT_FALSE(index.contains(""));
    EXPECT_EQ(csvColumnValue(index, {"a", "b", "c", "d"}, "url"), "d");
    EXPECT_EQ(csvColumnValue(index, {"a", "b"}, "url"), "");         // short row
    EXPECT_EQ(csvColumnValue(index, {"a", "b", "c", "d"}, "x"), ""); // no such column
}

TEST(CsvText, HostOfUrlGivesTheHostOrTheTextItself) {
    const std::pair<QString, QString> cases[] = {
        {"https://accounts.google.com/signin/v2?x=1", "accounts.google.com"},
        {"http://intranet.example.com:8443/a", "intranet.example.com"},
        // International names in Unicode, whichever top-level domain they stand under.
        {"https://bücher.shop/", "bücher.shop"},
        {"https://xn--bcher-kva.shop/login", "bücher.shop"},
        {"https://Bücher.Example/", "bücher.example"},
        {"https://xn--bcher-kva.de/", "bücher.de"},
        // Look-alikes of other names keep their ASCII form, however they were written: all in
        // Cyrillic, or Latin mixed with one Cyrillic letter.
        {"https://xn--80ak6aa92e.com/login", "xn--80ak6aa92e.com"},
        {"https://аррӏе.com/login", "xn--80ak6aa92e.com"},
        {"https://xn--pple-43d.com/", "xn--pple-43d.com"},
        {"https://аpple.com/", "xn--pple-43d.com"},
        {"http://[::1]:8080/", "::1"},
        {"http://192.168.0.1/", "192.168.0.1"},
        // Read as a browser reads it: without a scheme a host, or a host and path, and the
        // other forms a stored URL comes in.
        {"example.com", "example.com"},
        {"example.com/login", "example.com"},
        {"аррӏе.com/login", "xn--80ak6aa92e.com"},
        {"https:аррӏе.com", "xn--80ak6aa92e.com"},
        {"https://аррӏе.com\\@good.com/", "xn--80ak6aa92e.com"},
        {" https://аррӏ\tе.com ", "xn--80ak6aa92e.com"},
        {"http://exa mple.com", "http://exa mple.com"}, // no host
        {"Shared note", "Shared note"},
        {"", ""},
    };
    for (const auto& [url, host] : cases) {
        EXPECT_EQ(hostOfUrl(url), host) << url.toStdString();
    }
}

TEST(CsvFormatDetection, TheFirstMatchingRuleNamesTheLayout) {
    using F = DetectedCsvFormat;
    struct Case {
        QString text;
        std::optional<F> format;
    };
    const Case cases[] = {
        {" Name , URL ,Username, PASSWORD\n", F::chrome},
        {"name,url,username,password,httpRealm\n", F::firefox},
        {"url,username,password,FormActionOrigin\n", F::firefox},
        {"url,password,timePasswordChanged\n", F::firefox},
        {"Title,URL,Username,Password,Notes,OTPAuth\n", F::safari},
        {"title,name,url,password\n", F::chrome}, // a name column is not Safari
        {"url,username,password,totp,extra,name,grouping,fav\n", F::lastPass},
        {"folder,favorite,type,name,notes\n", F::bitwarden},
        {"type,name,httprealm\n", F::firefox},
        {"TYPE,Name\n", F::bitwarden},
        {"name,url\n", std::nullopt},
        {"title,url,password,name,type\n", F::bitwarden},
        {"   \r\n\t", std::nullopt},
        {QString::fromUtf16(u"\uFEFF"), std::nullopt},
        {QString::fromUtf16(u"\uFEFF\uFEFFname,url,password"), F::chrome},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detectCsvFormat(c.text), c.format) << c.text.toStdString();
    }
}

TEST(CsvFormatDetection, EveryLayoutHasItsDisplayNameAndTextForm) {
    QStringList names;
    for (const DetectedCsvFormat f : kAllCsvFormats) {
        names << displayName(f) + " = " + toString(f);
    }
    EXPECT_EQ(names, (QStringList{"Bitwarden / Kelvory = DetectedCsvFormat.bitwarden",
                                  "Chrome / Edge / Brave = DetectedCsvFormat.chrome",
                                  "Firefox = DetectedCsvFormat.firefox",
                                  "Safari / iCloud Keychain = DetectedCsvFormat.safari",
                                  "LastPass = DetectedCsvFormat.lastPass"}));
}
