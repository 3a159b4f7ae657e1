/*
 * Feeds the bounded JSON parser nested, malformed and oversized text and checks the error code it
 * fails with. Most cases go through failureCode, which runs the plain and the ordered form on the
 * same text and requires them to agree. The limits are a nesting depth of 64 and a byte count, and
 * both are inclusive.
 */
#include "platform/bounded_json.h"

#include "tests/support/failures.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvory;
using namespace kelvory::test;

namespace {

std::string nestedArrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Depth 2 gives {"k":{"k":1}}: the number in the middle adds no level.
std::string nestedObjects(std::size_t depth) {
    std::string open;
    for (std::size_t i = 0; i < depth; ++i) {
        open += R"({"k":)";
    }
    return open + "1" + std::string(depth, '}');
}

// The code each form of the parser fails with, or "" when both parse.
QString failureCode(const std::string& text, const JsonLimits& limits = {}) {
    const QString plain = appErrorOf([&] { (void)parseBoundedJson(text, limits); }).code();
    const QString ordered = appErrorOf([&] { (void)parseBoundedOrderedJson(text, limits); }).code();
    EXPECT_EQ(plain, ordered) << text.substr(0, 80);
    // appErrorOf reports "none" when nothing was thrown; that becomes an empty string, the form
    // the case table uses for success.
    return plain == QStringLiteral("none") ? QString() : plain;
}

} // namespace

TEST(BoundedJson, RefusesHostileTextBeforeBuildingIt) {
    // The deep part sits under an unrelated key between ordinary ones, so depth has to be checked
    // for the whole text and not just for known fields.
    const std::string crafted = R"({"profile":{},"x":)" + nestedArrays(10000) + R"(,"ciphers":[]})";
    const std::string deepInString = R"({"a":")" + std::string(10000, '[') + R"("})";
    const std::string escapedQuote = R"({"a":"\"[[[[","b":[1]})";
    const std::string unterminated = R"({"a":"[[[[)";
    struct Case {
        const char* name;
        std::string text;
        QString code;
    };
    // Depth is judged before validity: four stray closers make the text invalid, yet too deep is
    // expected. A counter that fell to -4 on them would reach only 61 after 65 openers and miss
    // the limit.
    const Case cases[] = {
        {"arrays 63 deep", nestedArrays(63), {}},
        {"arrays 64 deep", nestedArrays(64), {}},
        {"arrays 65 deep", nestedArrays(65), "json_too_deep"},
        {"arrays 10,000 deep", nestedArrays(10000), "json_too_deep"},
        {"objects 64 deep", nestedObjects(64), {}},
        {"objects 65 deep", nestedObjects(65), "json_too_deep"},
        {"crafted sync reply", crafted, "json_too_deep"},
        {"brackets inside a string", deepInString, {}},
        {"an escaped quote keeps the string open", escapedQuote, {}},
        {"unterminated string", unterminated, "json_invalid"},
        {"stray closers do not hide depth", "]]]]" + nestedArrays(65), "json_too_deep"},
        {"not JSON", "{not json", "json_invalid"},
        {"empty", "", "json_invalid"},
        {"trailing garbage", "{} x", "json_invalid"},
        {"scalar", "42", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureCode(c.text), c.code) << c.name;
    }
}

TEST(BoundedJson, ParsesLargeFlatDocumentsAndRefusesOversizedOnes) {
    // Many elements but only two levels, so the size of a document alone must not trip the depth
    // limit.
    std::string many = "[";
    for (int i = 0; i < 100000; ++i) {
        many += i ? R"(,{"id":"x"})" : R"({"id":"x"})";
    }
    many += "]";
    EXPECT_EQ(parseBoundedJson(many).size(), 100000u);

    JsonLimits small;
    small.maxBytes = 16;
    EXPECT_EQ(failureCode(R"({"a":"012345678"})", small), "json_too_large"); // 17 bytes
    EXPECT_EQ(failureCode(R"({"a":"01234567"})", small), QString());         // 16 bytes
    // The default bound leaves room for a very large vault's reply.
    EXPECT_GE(JsonLimits{}.maxBytes, std::size_t{256} * 1024 * 1024);
}

TEST(BoundedJson, KeepsTheOrderOfKeysInTheOrderedForm) {
    const auto ordered = parseBoundedOrderedJson(R"({"b":1,"a":2})");
    EXPECT_EQ(ordered.dump(), R"({"b":1,"a":2})");
    // The string is left open, so parsing fails within the value. The error message must not quote
    // the input, which may hold secrets.
    const AppError e = appErrorOf([] { (void)parseBoundedJson(R"({"a":"hunter2)"); });
    EXPECT_EQ(e.code(), "json_invalid");
    EXPECT_FALSE(e.message().contains("hunter2")) << e.message().toStdString();
}
