/*
 * Checks the standard message codec from both sides: exact bytes for a table of values, a round
 * trip through encoder and decoder, refusal of damaged input, and reply envelopes. The expected
 * bytes are written out by hand, so an encoder and decoder that drifted together would still be
 * caught, which the round trip alone could not do. The tests share no state and can run in any
 * order.
 */
#include "standard_codec.h"
#include "test_support.h"

#include <string>
#include <vector>

namespace {
std::vector<uint8_t> Text(const std::string& s) {
    return {s.begin(), s.end()};
}
// Appends the parts in the order given, so a case can put a short literal header before a long
// body: {7, 254, 0x2c, 0x01} and 300 'x' bytes give 304 bytes.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}
} // namespace

RUNNER_TEST(codec_writes_the_standard_byte_layout) {
    struct Case {
        const char* name;
        std::vector<uint8_t> actual;
        std::vector<uint8_t> expected;
    };
    // Numbers are little-endian. A size too large for one byte follows a marker: 300 is 0x012c,
    // written 254, 2c, 01, and 70000 is 0x00011170, written 255, 70, 11, 01, 00. The double has
    // its type at offset 0, seven zeros of padding, then its eight bytes from offset 8.
    const std::vector<Case> cases = {
        {"null", EncodeValue(EncodableValue()), {0}},
        {"true", EncodeValue(EncodableValue(true)), {1}},
        {"false", EncodeValue(EncodableValue(false)), {2}},
        {"int32", EncodeValue(EncodableValue(int32_t{-2})), {3, 0xfe, 0xff, 0xff, 0xff}},
        {"int64", EncodeValue(EncodableValue(int64_t{1} << 40)), {4, 0, 0, 0, 0, 0, 1, 0, 0}},
        // A double is aligned to 8 bytes from the start of the message.
        {"float64", EncodeValue(EncodableValue(1.0)), {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
        {"string", EncodeValue(EncodableValue("h\xc3\xa9")), {7, 3, 'h', 0xc3, 0xa9}},
        {"long string", EncodeValue(EncodableValue(std::string(300, 'x'))),
         Join({{7, 254, 0x2c, 0x01}, Text(std::string(300, 'x'))})},
        {"huge string", EncodeValue(EncodableValue(std::string(70000, 'y'))),
         Join({{7, 255, 0x70, 0x11, 0x01, 0x00}, Text(std::string(70000, 'y'))})},
        {"list",
         EncodeValue(EncodableValue(EncodableList{EncodableValue(true), EncodableValue()})),
         {12, 2, 1, 0}},
        {"map",
         EncodeValue(EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(int32_t{1})}})),
         {13, 1, 7, 1, 'k', 3, 1, 0, 0, 0}},
        {"method call", EncodeMethodCall({"fill", EncodableValue()}), {7, 4, 'f', 'i', 'l', 'l', 0}},
        {"success", EncodeSuccessEnvelope(EncodableValue(true)), {0, 1}},
        {"error", EncodeErrorEnvelope("NO_TARGET", "no_target"),
         Join({{1, 7, 9}, Text("NO_TARGET"), {7, 9}, Text("no_target"), {0}})},
    };
    // Every case fails on the same source line, so the report needs the case name and the bytes
    // produced.
    for (const Case& c : cases) {
        if (c.actual != c.expected) {
            runner_test::Fail(__FILE__, __LINE__, std::string(c.name) + ": " + runner_test::Show(c.actual));
        }
    }
}

RUNNER_TEST(codec_reads_back_what_it_writes_including_kinds_it_only_skips) {
    // The double lies deep inside the message, so reader and writer must both count its padding
    // from the start of the message, not from the enclosing list.
    const EncodableValue nested(EncodableMap{
        {EncodableValue("username"), EncodableValue("alice")},
        {EncodableValue(int32_t{7}),
         EncodableValue(EncodableList{EncodableValue(2.5), EncodableValue(int64_t{-9})})},
        {EncodableValue("bytes"), EncodableValue(std::vector<uint8_t>{1, 2, 3})},
    });
    const std::optional<EncodableValue> back = DecodeValue(EncodeValue(nested));
    REQUIRE(back.has_value());
    CHECK(*back == nested);
    CHECK(back->Find("username") && *back->Find("username") == EncodableValue("alice"));
    CHECK(back->Find("password") == nullptr);

    // An int32 list [5, 6] after a one-byte prefix: its elements start on a 4-byte boundary.
    const std::vector<uint8_t> typed = {12, 2, 9, 2, 5, 0, 0, 0, 6, 0, 0, 0, 0};
    // Type 9 at offset 2 and its count at offset 3 put the elements at offset 4, so no padding is
    // needed. The decoder must step over exactly eight bytes, or it would misread the null at
    // offset 12.
    const std::optional<EncodableValue> skipped = DecodeValue(typed);
    REQUIRE(skipped.has_value());
    const auto& list = std::get<EncodableList>(*skipped);
    CHECK(list.size() == 2 && list[0] == EncodableValue(OtherValue{9}) && list[1].IsNull());
}

RUNNER_TEST(codec_refuses_malformed_messages) {
    std::vector<uint8_t> deep;
    for (int i = 0; i < 200; ++i) {
        // Each pair opens a list of one element, so the final null ends up inside 200 lists. Every
        // size in it is right: the message is refused for its depth alone.
        deep.insert(deep.end(), {12, 1});
    }
    deep.push_back(0);
    const std::vector<std::vector<uint8_t>> cases = {
        {},
        {7, 5, 'a', 'b'},                  // string shorter than its size
        {7, 254, 0x01},                    // size cut off
        {12, 200, 0},                      // more elements than bytes
        {13, 1, 7, 1, 'k'},                // map key without its value
        {4, 1, 2, 3},                      // int64 cut off
        {6, 0, 0, 0},                      // double cut off
        {10, 255, 0xff, 0xff, 0xff, 0x7f}, // typed list larger than the message
        {42},                              // unknown type
        {0, 0},                            // trailing bytes
        deep,
    };
    for (const auto& bytes : cases) {
        if (DecodeValue(bytes).has_value()) {
            runner_test::Fail(__FILE__, __LINE__, "accepted " + runner_test::Show(bytes));
        }
    }
    // An int32 stands where the method name belongs, followed by a null as arguments.
    const std::vector<uint8_t> not_a_method = {3, 1, 0, 0, 0, 0};
    CHECK(!DecodeMethodCall(not_a_method.data(), not_a_method.size()).has_value());
    // The name "m" with nothing after it. A call without arguments still has to carry an encoded
    // null.
    const std::vector<uint8_t> method_only = {7, 1, 'm'};
    CHECK(!DecodeMethodCall(method_only.data(), method_only.size()).has_value());
}

RUNNER_TEST(codec_reads_reply_envelopes) {
    const std::optional<MethodReply> ok = DecodeEnvelope(EncodeSuccessEnvelope(EncodableValue(true)));
    REQUIRE(ok.has_value());
    CHECK(ok->success && ok->result == EncodableValue(true));
    const std::optional<MethodReply> error =
        DecodeEnvelope(EncodeErrorEnvelope("INVALID_ARGS", "Expected map"));
    REQUIRE(error.has_value());
    CHECK(!error->success);
    CHECK_EQ(error->error_code, std::string("INVALID_ARGS"));
    CHECK(error->error_message == std::optional<std::string>("Expected map"));
    // An empty message has no leading byte to tell success (0) from error (1), and 2 is neither.
    CHECK(!DecodeEnvelope({}).has_value());
    CHECK(!DecodeEnvelope({2, 0}).has_value());
}
