// The standard message codec of method channels: values, method calls and reply envelopes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
// Kept in wire order; keys may be of any type.
using EncodableMap = std::vector<std::pair<EncodableValue, EncodableValue>>;

// A value of a kind this program never reads (typed number lists, large integers): kept as its
// type byte so it can be told apart from the kinds that matter.
struct OtherValue {
    uint8_t type;
    bool operator==(const OtherValue&) const = default;
};

using EncodableVariant = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string,
                                      std::vector<uint8_t>, EncodableList, EncodableMap, OtherValue>;

class EncodableValue : public EncodableVariant {
public:
    using EncodableVariant::EncodableVariant;
    EncodableValue() = default;
    EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}
    bool IsNull() const { return std::holds_alternative<std::monostate>(*this); }
    // The value of a text key of a map; null when absent.
    const EncodableValue* Find(const std::string& key) const;
};

struct MethodCall {
    std::string method;
    EncodableValue arguments;
};

std::vector<uint8_t> EncodeValue(const EncodableValue& value);
// Nothing when the bytes are not exactly one well-formed value.
std::optional<EncodableValue> DecodeValue(const std::vector<uint8_t>& bytes);

std::vector<uint8_t> EncodeMethodCall(const MethodCall& call);
std::optional<MethodCall> DecodeMethodCall(const uint8_t* data, size_t size);

std::vector<uint8_t> EncodeSuccessEnvelope(const EncodableValue& result);
std::vector<uint8_t> EncodeErrorEnvelope(const std::string& code, const std::string& message);

// A decoded reply: success with a result, or an error with code and message.
struct MethodReply {
    bool success = false;
    EncodableValue result;
    std::string error_code;
    std::optional<std::string> error_message;
};
std::optional<MethodReply> DecodeEnvelope(const std::vector<uint8_t>& bytes);
