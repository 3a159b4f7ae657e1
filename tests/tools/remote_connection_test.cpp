#include "tools/remote_connection.h"

#include <gtest/gtest.h>

using namespace kelvory;
using F = UriTemplateField;

namespace {

std::size_t indexOf(const char* scheme) {
    const auto& types = remoteConnectionTypes();
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (types[i].scheme == QLatin1String(scheme)) {
            return i;
        }
    }
    ADD_FAILURE() << "no type " << scheme;
    return 0;
}

RemoteUriPreview preview(const char* scheme, const UriTemplateValues& values) {
    RemoteConnectionEditorState state = selectRemoteConnectionType(indexOf(scheme));
    for (const auto& [field, text] : values) {
        state = withTemplateValue(state, field, text);
    }
    return previewUri(state);
}

RemoteUriPreview uri(const char* text) {
    return {QString::fromUtf8(text), std::nullopt};
}
RemoteUriPreview bad(UriTemplateField field) {
    return {std::nullopt, field};
}
const RemoteUriPreview kNone{};

} // namespace

TEST(RemoteConnectionTypes, AreTheNineTypesInOrderWithTheirFieldsAndPortHints) {
    struct Row {
        const char* scheme;
        const char* label;
        SchemeIcon icon;
        std::vector<UriTemplateField> fields;
        std::optional<QString> defaultPort;
    };
    const std::vector<Row> rows = {
        {"https", "HTTPS", SchemeIcon::language, {F::host}, std::nullopt},
        {"anydesk", "AnyDesk", SchemeIcon::desktopWindows, {F::deviceId}, std::nullopt},
        {"supremo", "Supremo", SchemeIcon::desktopWindows, {F::deviceId}, std::nullopt},
        {"teamviewer", "TeamViewer", SchemeIcon::desktopWindows, {F::deviceId}, std::nullopt},
        {"rdp", "RDP", SchemeIcon::computer, {F::host, F::port, F::username}, QStringLiteral("3389")},
        {"ssh", "SSH", SchemeIcon::terminal, {F::host, F::port, F::username}, QStringLiteral("22")},
        {"sftp", "SFTP", SchemeIcon::folderOpen, {F::host, F::port, F::username}, QStringLiteral("22")},
        {"ftp", "FTP", SchemeIcon::folderOpen, {F::host, F::username}, std::nullopt},
        {"ssms", "SSMS", SchemeIcon::storage, {F::host}, std::nullopt},
    };
    const auto& types = remoteConnectionTypes();
    ASSERT_EQ(types.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(types[i].scheme, rows[i].scheme);
        EXPECT_EQ(types[i].label, rows[i].label);
        EXPECT_EQ(types[i].icon, rows[i].icon);
        EXPECT_EQ(types[i].fields, rows[i].fields) << rows[i].scheme;
        EXPECT_EQ(types[i].defaultPort, rows[i].defaultPort) << rows[i].scheme;
    }
    EXPECT_EQ(uriTemplateFieldText(F::host), "UriTemplateField.host");
    EXPECT_EQ(uriTemplateFieldText(F::deviceId), "UriTemplateField.deviceId");
}

TEST(RemoteConnectionPreview, BuildsEachTypesUriFromTheTrimmedValues) {
    struct Case {
        const char* scheme;
        UriTemplateValues values;
        RemoteUriPreview expected;
    };
    const std::vector<Case> cases = {
        {"rdp",
         {{F::host, "srv01"}, {F::username, "admin"}, {F::port, "3390"}},
         uri("rdp://admin@srv01:3390")},
        {"rdp", {{F::host, " srv01 "}}, uri("rdp://srv01")}, // the hint is never inserted
        {"rdp", {{F::host, "srv01"}, {F::port, "3390"}}, uri("rdp://srv01:3390")},
        {"ssh",
         {{F::host, "10.0.0.7"}, {F::username, "root"}, {F::port, "22"}},
         uri("ssh://root@10.0.0.7:22")},
        {"sftp", {{F::host, "files.example.com"}, {F::username, "u"}}, uri("sftp://u@files.example.com")},
        {"ssh", {{F::host, "fe80::1"}}, uri("ssh://[fe80::1]")},
        {"ssh", {{F::host, "[2001:db8::2]"}, {F::port, "2222"}}, uri("ssh://[2001:db8::2]:2222")},
        {"ftp", {{F::host, "ftp.example.com"}, {F::username, "anon"}}, uri("ftp://anon@ftp.example.com")},
        {"ftp",
         {{F::host, "ftp.example.com"}, {F::port, "21"}},
         uri("ftp://ftp.example.com")}, // never a port
        {"ssms", {{F::host, "db01"}}, uri("ssms://db01")},
        {"ssms", {{F::host, "server\\instance"}}, uri("ssms://server%5Cinstance")},
        {"ssms", {{F::host, "db01,1433"}}, uri("ssms://db01%2C1433")},
        {"anydesk", {{F::deviceId, "123456789"}}, uri("anydesk://123456789")},
        {"anydesk", {{F::deviceId, " 123 456 789 "}}, uri("anydesk://123%20456%20789")},
        {"supremo", {{F::deviceId, "987654321"}}, uri("supremo://987654321")},
        {"teamviewer", {{F::deviceId, "123"}}, uri("teamviewer://control?device=123")},
        {"https", {{F::host, "intranet"}}, uri("https://intranet")},
        {"https", {{F::host, "http://intranet"}}, uri("http://intranet")},
        {"https", {{F::host, "https://intranet/app"}}, uri("https://intranet/app")},
        {"https", {{F::host, "HTTPS://Intranet/App"}}, uri("https://intranet/App")},
        {"https", {{F::host, "httpd01"}}, uri("https://httpd01")}, // a host name, not a scheme
        {"https", {{F::host, "intranet:8443/a b"}}, uri("https://intranet:8443/a%20b")},
        {"rdp", {{F::host, "münchen"}}, uri("rdp://m%C3%BCnchen")},
        {"rdp", {{F::host, "srv"}, {F::username, "DOMAIN\\joe"}}, uri("rdp://DOMAIN%5Cjoe@srv")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(preview(c.scheme, c.values), c.expected)
            << c.scheme << " -> " << c.expected.uri.value_or(QStringLiteral("(none)")).toStdString();
    }
}

// A value cannot bring a user, a port, a path or a query of its own into the URI, nor split
// the command line the operating system hands the URI to.
TEST(RemoteConnectionPreview, ValuesThatWouldChangeTheUrisMeaningAreEncodedOrRefused) {
    struct Case {
        const char* scheme;
        UriTemplateValues values;
        RemoteUriPreview expected;
    };
    const std::vector<Case> cases = {
        {"rdp", {{F::host, "evil.example@srv01"}}, bad(F::host)},
        {"rdp", {{F::host, "srv01/path"}}, bad(F::host)},
        {"rdp", {{F::host, "srv01:3390"}}, bad(F::host)},
        {"ssh", {{F::host, "srv01 -oProxyCommand=x"}}, bad(F::host)},
        {"ssh", {{F::host, "srv01?x=1"}}, bad(F::host)},
        {"ssh", {{F::host, "[not-an-address]"}}, bad(F::host)},
        {"ssh", {{F::host, "fe80::1%eth0"}}, bad(F::host)},
        {"ftp", {{F::host, "srv#frag"}}, bad(F::host)},
        {"ssms", {{F::host, "db01/other"}}, bad(F::host)},
        {"rdp", {{F::host, "srv01"}, {F::port, "3389/x"}}, bad(F::port)},
        {"rdp", {{F::host, "srv01"}, {F::port, "0"}}, bad(F::port)},
        {"rdp", {{F::host, "srv01"}, {F::port, "65536"}}, bad(F::port)},
        {"rdp", {{F::host, "srv01"}, {F::port, "-1"}}, bad(F::port)},
        {"ssh", {{F::host, "srv01"}, {F::username, "a@b:c"}}, uri("ssh://a%40b%3Ac@srv01")},
        {"ssh", {{F::host, "srv01"}, {F::username, "bad\nuser"}}, bad(F::username)},
        {"teamviewer",
         {{F::deviceId, "123&password=x"}},
         uri("teamviewer://control?device=123%26password%3Dx")},
        {"anydesk", {{F::deviceId, "123 --plain \"x\""}}, uri("anydesk://123%20--plain%20%22x%22")},
        {"anydesk", {{F::deviceId, "12\r34"}}, bad(F::deviceId)},
        {"https", {{F::host, "bank.example@evil.example"}}, bad(F::host)},
        {"https", {{F::host, "javascript:alert(1)"}}, bad(F::host)},
        // A leading "-" in the user's or the host's place would be an option to a handler
        // that passes "user@host" on; inside a value, or in a query value, it is harmless.
        {"ssh", {{F::host, "srv01"}, {F::username, "-oProxyCommand=x"}}, bad(F::username)},
        {"ftp", {{F::host, "srv01"}, {F::username, "  -x"}}, bad(F::username)},
        {"rdp", {{F::host, "--help"}, {F::username, "bob"}}, bad(F::host)},
        {"sftp", {{F::host, "-oX"}}, bad(F::host)},
        {"ssms", {{F::host, "-Sevil"}}, bad(F::host)},
        {"https", {{F::host, "-evil.example"}}, bad(F::host)},
        {"anydesk", {{F::deviceId, "-123"}}, bad(F::deviceId)},
        {"supremo", {{F::deviceId, "--x"}}, bad(F::deviceId)},
        {"teamviewer", {{F::deviceId, "-1"}}, uri("teamviewer://control?device=-1")},
        {"ssh", {{F::host, "my-host"}, {F::username, "a-b"}}, uri("ssh://a-b@my-host")},
    };
    for (const Case& c : cases) {
        const RemoteUriPreview got = preview(c.scheme, c.values);
        EXPECT_EQ(got, c.expected) << c.scheme << " got "
                                   << got.uri.value_or(QStringLiteral("(none)")).toStdString();
    }
}

TEST(RemoteConnectionPreview, NothingWithoutATypeOrWhileTheHostOrDeviceIsBlank) {
    EXPECT_EQ(previewUri({}), kNone);
    EXPECT_EQ(preview("rdp", {}), kNone);
    EXPECT_EQ(preview("rdp", {{F::host, "   "}, {F::username, "admin"}}), kNone);
    EXPECT_EQ(preview("anydesk", {{F::deviceId, "\t "}}), kNone);
    EXPECT_EQ(preview("https", {{F::host, ""}}), kNone);
    // A value the map lacks counts as empty.
    RemoteConnectionEditorState partial{indexOf("ssh"), {{F::host, QStringLiteral("h")}}};
    EXPECT_EQ(previewUri(partial), uri("ssh://h"));
}

TEST(RemoteConnectionEditor, SelectingATypeStartsItsFieldsEmptyEvenForTheSameType) {
    RemoteConnectionEditorState state = selectRemoteConnectionType(indexOf("ssh"));
    EXPECT_EQ(state.values, (UriTemplateValues{{F::host, ""}, {F::port, ""}, {F::username, ""}}));
    state = withTemplateValue(state, F::host, QStringLiteral("h"));
    state = withTemplateValue(state, F::username, QStringLiteral("u"));
    state = withTemplateValue(state, F::deviceId, QStringLiteral("ignored")); // not a field of ssh
    EXPECT_EQ(state.values.size(), 3u);
    EXPECT_EQ(previewUri(state), uri("ssh://u@h"));

    const RemoteConnectionEditorState sftp = selectRemoteConnectionType(indexOf("sftp"));
    EXPECT_EQ(sftp.selectedType, indexOf("sftp"));
    EXPECT_EQ(sftp.values, (UriTemplateValues{{F::host, ""}, {F::port, ""}, {F::username, ""}}));
    EXPECT_EQ(previewUri(sftp), kNone);

    EXPECT_EQ(selectRemoteConnectionType(indexOf("ssh")).values.at(F::host), "");
    EXPECT_EQ(selectRemoteConnectionType(99).selectedType, std::nullopt);
}
