// The token-subject reader, on raw tokens and on tokens whose payload is the input (so the
// JSON reader behind the base64url step sees every byte); a payload object with a text "sub"
// must give exactly that text.
#include "core/jwt.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/codecs.h"

#include <QStringDecoder>

#include <nlohmann/json.hpp>

using namespace kelvory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::setUp();
    (void)jwtSubject(fuzz::text(data, size));

    const QByteArray payload = fuzz::bytes(data, size);
    const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + codec::base64UrlEncode(payload, false) +
                          QStringLiteral(".c2ln");
    const auto subject = jwtSubject(token);
    std::optional<QString> expected;
    if (codec::isValidUtf8(payload)) {
        if (const auto json = fuzz::parseJson(data, size); json && json->is_object()) {
            const auto sub = json->find("sub");
            if (sub != json->end() && sub->is_string()) {
                // Qt's decoder told to keep a leading U+FEFF, as the claim's text holds it.
                QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                              QStringDecoder::Flag::ConvertInitialBom);
                expected = utf8.decode(QByteArray::fromStdString(sub->get<std::string>()));
            }
        }
    }
    fuzz::check(subject == expected, "jwtSubject misreads the payload", QString::fromUtf8(payload));
    return 0;
}
