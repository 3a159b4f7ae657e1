/*
 * Runs the text conversions and the command-line splitting over short tables of input and expected
 * output. Expected UTF-8 is spelled out as bytes, so the results do not depend on the source
 * file's encoding.
 */
#include "test_support.h"
#include "utils.h"

#include <string>
#include <vector>

RUNNER_TEST(wide_to_utf8_keeps_valid_text_and_empties_invalid_text) {
    struct Case {
        const wchar_t* in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {nullptr, ""},           {L"", ""},
        {L"kelvory", "kelvory"}, {L"\u00e9\u20ac\U0001F511", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x91"},
        {L"a\xd800z", ""}, // lone high surrogate
        {L"a\xdc00z", ""}, // lone low surrogate
        {L"end\xd83d", ""},
    };
    for (const Case& c : cases) {
        CHECK_EQ(WideToUtf8(c.in), c.out);
    }
}

RUNNER_TEST(utf8_to_wide_converts_and_stops_at_the_first_nul) {
    CHECK_EQ(Utf8ToWide(""), std::wstring());
    CHECK_EQ(Utf8ToWide("J\xc3\xbcrgen \xe6\x97\xa5\xe6\x9c\xac"), std::wstring(L"J\u00fcrgen \u65e5\u672c"));
    // The length 11 is 4 + 1 + 6. Given explicitly, it keeps the NUL and "hidden" in the string;
    // built from the literal alone, the string would already end at "user".
    CHECK_EQ(Utf8ToWide(std::string("user\0hidden", 11)), std::wstring(L"user"));
    // The first character is a surrogate pair in UTF-16 and four bytes in UTF-8, and must come
    // back as the same pair.
    CHECK_EQ(Utf8ToWide(WideToUtf8(L"\U0001F511 key")), std::wstring(L"\U0001F511 key"));
}

RUNNER_TEST(command_line_arguments_leave_out_the_program_name) {
    struct Case {
        const wchar_t* command_line;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {L"kelvory.exe", {}},
        {L"\"C:\\Program Files\\Kelvory\\kelvory.exe\"", {}},
        {L"kelvory a \"b c\"", {"a", "b c"}},
        {L"kelvory \u00e9t\u00e9 \u65e5\u672c", {"\xc3\xa9t\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac"}},
        // Text that is not UTF-16 reaches the app empty, in its place.
        {L"kelvory first \xd800 last", {"first", "", "last"}},
    };
    for (const Case& c : cases) {
        CHECK_EQ(CommandLineArgsOf(c.command_line), c.args);
    }
}
