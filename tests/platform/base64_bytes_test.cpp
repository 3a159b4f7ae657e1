/*
 * Decodes Base64 from 8-bit text and requires the same outcome as the UTF-16 decoder, both when a
 * new buffer is returned and when the caller supplies one. A refusal has to match as well as the
 * decoded bytes.
 */
#include "platform/codecs.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvory;

TEST(Base64Bytes, DecodesEightBitTextExactlyLikeTheUtf16Decoder) {
    const char* inputs[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg", "+/+/", "-_-_", "Zm9v\n", "Zm=9", "Zg="};
    for (const char* input : inputs) {
        const std::string text(input);
        SCOPED_TRACE(text);
        const auto wide = codec::base64Decode(QString::fromLatin1(input));
        EXPECT_EQ(codec::base64Decode(std::string_view(text)), wide);
        // As long as the text, which is always enough: four characters give at most three bytes.
        std::string buffer(text.size(), '\0');
        const auto n = codec::base64DecodeInto(text, buffer);
        ASSERT_EQ(n.has_value(), wide.has_value());
        if (n) {
            EXPECT_EQ(QByteArray(buffer.data(), static_cast<qsizetype>(*n)), *wide);
        }
    }
    // UTF-8 bytes outside ASCII are no base64 characters.
    EXPECT_FALSE(codec::base64Decode(std::string_view("\xc3\xa4"
                                                      "AA"))
                     .has_value());
}

TEST(Base64Bytes, RefusesABufferThatCannotHoldTheResult) {
    char small[2];
    // "Zm9v" decodes to three bytes, one more than fits.
    EXPECT_FALSE(codec::base64DecodeInto("Zm9v", small).has_value());
    char enough[3];
    EXPECT_EQ(codec::base64DecodeInto("Zm9v", enough), 3u);
}
