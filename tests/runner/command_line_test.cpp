#include "runner/linux/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kelvory::runner::argumentToUtf8;
using kelvory::runner::collectCommandLineArgs;

TEST(CommandLine, argumentsWithoutTheProgramNameKeepTheirPositions) {
    char program[] = "kelvory";
    char a[] = "a";
    char bc[] = "b c";
    char broken[] = "\xff\xfe";
    char greeting[] = "Gr\xc3\xbc\xc3\x9f"
                      "e";
    char* argv[] = {program, a, bc, broken, greeting};
    EXPECT_EQ(collectCommandLineArgs(5, argv, "UTF-8"), (std::vector<std::string>{"a", "b c", "",
                                                                                  "Gr\xc3\xbc\xc3\x9f"
                                                                                  "e"}));
    EXPECT_TRUE(collectCommandLineArgs(1, argv, "UTF-8").empty());
}

TEST(CommandLine, eachArgumentBecomesUtf8FromTheLocalesEncoding) {
    struct Case {
        const char* in;
        const char* codeset;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"plain", "UTF-8", "plain"},
        {"\xe2\x82\xac 5", "utf8", "\xe2\x82\xac 5"},
        {"caf\xe9", "ISO-8859-1", "caf\xc3\xa9"}, // Latin-1 é
        {"caf\xe9", "UTF-8", ""},                 // not valid UTF-8
        {"\xc0\xaf", "UTF-8", ""},                // overlong "/"
        {"\xed\xa0\x80", "UTF-8", ""},            // a lone surrogate
        {"\xf4\x90\x80\x80", "UTF-8", ""},        // above U+10FFFF
        {"\xf0\x9f\x94\x91", "UTF-8", "\xf0\x9f\x94\x91"},
        {"", "UTF-8", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(argumentToUtf8(c.in, c.codeset), c.out) << c.in << " in " << c.codeset;
    }
    EXPECT_EQ(argumentToUtf8(nullptr, "UTF-8"), "");
}
