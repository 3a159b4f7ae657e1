/*
 * Checks typed reads of JSON fields: which values are accepted, which count as absent, and the
 * exact message for the rest. Most calls go through the shared kRead, and failure() turns a raised
 * failure into its message, so accepted and refused values can sit in one table. The number tables
 * paste each value into a one-field document under "k" and parse it, so the parser's own choice of
 * number type is part of what is tested.
 */
#include "platform/json_reader.h"

#include "tests/support/failures.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// The name given here comes back as the code of the failures this reader raises.
constexpr JsonReader kRead("test_json");

// The message of the reader's failure for one call, "" when it read the value.
QString failure(const std::function<void()>& call) {
    return failureOf(call).detail;
}

} // namespace

TEST(JsonReader, TakesIntegersOnlyInsideTheFieldsRange) {
    struct Case {
        const char* value;
        int min, max;
        // Empty both for null and for a refused value; the error text tells the two apart.
        std::optional<int> read;
        const char* error; // "" when read
    };
    constexpr int lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    // The parser stores numbers as signed, unsigned or floating, and the range check must hold for
    // each. 18446744073709551615 is 2^64 - 1 and fits only the unsigned kind, while 3.0 is
    // floating and so refused although it is whole.
    const Case cases[] = {
        {"7", lo, hi, 7, ""},
        {"-7", lo, hi, -7, ""},
        {"null", lo, hi, std::nullopt, ""},
        {"2147483647", lo, hi, hi, ""},
        {"-2147483648", lo, hi, lo, ""},
        {"2147483648", lo, hi, {}, "\"k\" is out of range"},
        {"-2147483649", lo, hi, {}, "\"k\" is out of range"},
        {"4294967297", lo, hi, {}, "\"k\" is out of range"}, // would narrow to 1
        {"18446744073709551615", lo, hi, {}, "\"k\" is out of range"},
        {"-9223372036854775808", lo, hi, {}, "\"k\" is out of range"},
        {"0", 1, 4, {}, "\"k\" is out of range"}, // an unsigned value below a positive minimum
        {"5", 0, 4, {}, "\"k\" is out of range"},
        {"4", 0, 4, 4, ""},
        {"3.0", lo, hi, {}, "\"k\" is not an integer"},
        {"\"3\"", lo, hi, {}, "\"k\" is not an integer"},
        {"true", lo, hi, {}, "\"k\" is not an integer"},
    };
    for (const Case& c : cases) {
        const auto doc = nlohmann::json::parse(std::string(R"({"k":)") + c.value + "}");
        // Declared outside the lambda so that the value outlives the call; when the reader throws,
        // the assignment never happens.
        std::optional<int> read;
        EXPECT_EQ(failure([&] { read = kRead.optInt(doc, "k", c.min, c.max); }), QString::fromLatin1(c.error))
            << c.value;
        if (!*c.error) {
            EXPECT_EQ(read, c.read) << c.value;
        }
    }
    // An absent field is a failure for integer(), where optInt would give an empty value.
    EXPECT_EQ(failureOf([] { (void)kRead.integer(nlohmann::json::object(), "k"); }).code, "test_json");
}

TEST(JsonReader, CutsFractionsTowardZeroOnlyWhereAskedAndStillChecksTheRange) {
    struct Case {
        const char* value;
        std::optional<std::int64_t> read; // absent: refused
    };
    // The cut comes before the range check: 2147483647.9 becomes 2147483647 and fits, while
    // 2147483648.0 is one too high. Cutting goes toward zero, so -3.9 gives -3 and not -4.
    const Case cases[] = {
        {"3.9", 3},
        {"-3.9", -3},
        {"1e3", 1000},
        {"2147483647.9", 2147483647},
        {"2147483648.0", std::nullopt},
        {"-2147483649.0", std::nullopt},
        {"1e300", std::nullopt}, // no conversion of a double outside the type
        {"-1e300", std::nullopt},
        {"\"1\"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto doc = nlohmann::ordered_json::parse(std::string(R"({"k":)") + c.value + "}");
        std::optional<std::int64_t> read;
        const QString error = failure([&] {
            read = kRead.optTruncated(JsonReader::member(doc, "k"), "k", std::numeric_limits<int>::min(),
                                      std::numeric_limits<int>::max());
        });
        EXPECT_EQ(error.isEmpty(), c.read.has_value()) << c.value << " " << error.toStdString();
        if (c.read) {
            EXPECT_EQ(read, c.read) << c.value;
        }
    }
    // 9.3e18 lies above 2^63, about 9.22e18, so it is refused even with the widest range.
    // Converting such a double to int64 is undefined behaviour, so the check has to come before
    // the conversion.
    const auto huge = nlohmann::json::parse(R"({"k":9.3e18})");
    EXPECT_FALSE(failure([&] {
                     (void)kRead.optTruncated(JsonReader::member(huge, "k"), "k",
                                              std::numeric_limits<std::int64_t>::min(),
                                              std::numeric_limits<std::int64_t>::max());
                 }).isEmpty());
}

TEST(JsonReader, ReadsAbsentAsAbsentAndAWrongTypeAsAnError) {
    const auto doc = nlohmann::ordered_json::parse(
        R"({"t":"x","n":null,"b":true,"a":["p","q"],"o":{},"num":1,"mixed":["p",1],"d":"2026-01-02T03:04:05Z","bad":"soon"})");
    EXPECT_EQ(kRead.optText(doc, "t"), QStringLiteral("x"));
    EXPECT_EQ(kRead.optText(doc, "n"), std::nullopt);
    EXPECT_EQ(kRead.optText(doc, "missing"), std::nullopt);
    EXPECT_EQ(kRead.optBool(doc, "b"), true);
    EXPECT_EQ(kRead.texts(doc, "a"), QStringList({"p", "q"}));
    // A null list reads as empty, while optArray below answers null with a null pointer, so only
    // the latter lets a caller tell null from an empty array.
    EXPECT_TRUE(kRead.texts(doc, "n").isEmpty());
    EXPECT_NE(kRead.optObject(doc, "o"), nullptr);
    EXPECT_EQ(kRead.optArray(doc, "n"), nullptr);
    EXPECT_EQ(kRead.optDate(doc, "d"), DateTime::utcFromFields(2026, 1, 2, 3, 4, 5));
    // A text that is no date counts as absent, but a value that is no text at all, such as "num"
    // below, is an error.
    EXPECT_EQ(kRead.optDate(doc, "bad"), std::nullopt);

    // Required reads treat null like a missing field. object() is handed the value itself, and the
    // name beside it serves the message.
    const std::pair<std::function<void()>, const char*> errors[] = {
        {[&] { (void)kRead.text(doc, "n"); }, "\"n\" is missing"},
        {[&] { (void)kRead.text(doc, "num"); }, "\"num\" is not a text"},
        {[&] { (void)kRead.optBool(doc, "t"); }, "\"t\" is not a boolean"},
        {[&] { (void)kRead.optArray(doc, "o"); }, "\"o\" is not an array"},
        {[&] { (void)kRead.optObject(doc, "a"); }, "\"a\" is not an object"},
        {[&] { (void)kRead.texts(doc, "mixed"); }, "\"mixed\" holds a value that is not a text"},
        {[&] { (void)kRead.optDate(doc, "num"); }, "\"num\" is not a text"},
        {[&] { (void)kRead.object(doc.at("t"), "t"); }, "\"t\" is not an object"},
    };
    for (const auto& [call, message] : errors) {
        EXPECT_EQ(failure(call), QString::fromLatin1(message));
    }
}

TEST(JsonReader, KeepsALeadingByteOrderMarkOfEveryText) {
    // The literal is split after \xBF because the B and a of "Bank" are hex digits and would be
    // read as part of the escape. The mark arrives once as raw UTF-8 bytes and once as a JSON
    // escape.
    const auto doc = nlohmann::json::parse("{\"t\":\"\xEF\xBB\xBF"
                                           "Bank\",\"a\":[\"\\ufeffx\"]}");
    const QString bom(QChar(0xFEFF));
    EXPECT_EQ(kRead.text(doc, "t"), bom + QStringLiteral("Bank"));
    EXPECT_EQ(kRead.texts(doc, "a"), QStringList{bom + QStringLiteral("x")});
    // With two marks in a row, dropping just the first would show up here.
    EXPECT_EQ(codec::utf8Text("\xEF\xBB\xBF\xEF\xBB\xBF"), bom + bom);
    EXPECT_EQ(codec::utf8Text("caf\xC3\xA9"), QStringLiteral("café"));
}

TEST(JsonReader, RaisesThroughItsOwnFunctionWhenGivenOne) {
    // The function replaces the reader's usual failure: it ignores its first argument and puts the
    // detail into an exception of another type.
    static constexpr JsonReader reader("ignored", [](const char*, const QString& detail) {
        throw std::invalid_argument(detail.toStdString());
    });
    const auto doc = nlohmann::json::parse(R"({"k":"x"})");
    // Only the custom type is caught, so a failure raised the usual way would escape and fail the
    // test.
    try {
        (void)reader.optInt(doc, "k");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "\"k\" is not an integer");
    }
}
