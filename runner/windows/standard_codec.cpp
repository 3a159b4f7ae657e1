/*
 * Converts values, method calls and reply envelopes to and from a tagged binary stream. Writer
 * puts a type byte before each value, then a size or padding where the type needs one, then the
 * payload; Reader takes the same steps in the same order and stops at the first one that fails.
 * Lists and maps recurse through Value on both sides. Padding is counted from the start of the
 * buffer, so a call or envelope has to be written and read as one stream, not joined from
 * separately encoded parts.
 */
#include "standard_codec.h"

#include <cstring>

namespace {
// These numbers are the type bytes in the stream, so changing one breaks the exchange with the
// other side.
enum Type : uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kLargeInt = 5,
    kFloat64 = 6,
    kString = 7,
    kUInt8List = 8,
    kInt32List = 9,
    kInt64List = 10,
    kFloat64List = 11,
    kList = 12,
    kMap = 13,
    kFloat32List = 14,
};

// Nested lists and maps deeper than this are refused rather than risking the stack.
constexpr int kMaxDepth = 64;

class Writer {
public:
    std::vector<uint8_t> bytes;

    void Byte(uint8_t b) { bytes.push_back(b); }
    // Copies the value in memory order, which is little-endian on Windows; memcpy also avoids any
    // alignment demand on the buffer.
    template <typename T> void Raw(T value) {
        uint8_t buf[sizeof(T)];
        std::memcpy(buf, &value, sizeof(T));
        bytes.insert(bytes.end(), buf, buf + sizeof(T));
    }
    // Pads with zeros to a multiple of n from the buffer's start. A lone double has its type byte
    // at 0, seven zeros, and its payload at 8; behind an envelope's flag byte it needs six zeros,
    // and the payload is again at 8.
    void Align(size_t n) {
        while (bytes.size() % n != 0) {
            Byte(0);
        }
    }
    // Sizes below 254 take one byte, since 254 and 255 announce a wider number. 253 is the single
    // byte 253, 300 becomes 254 and two bytes (0x2C, 0x01), and 70000 becomes 255 and four bytes.
    void Size(size_t size) {
        if (size < 254) {
            Byte(static_cast<uint8_t>(size));
        } else if (size <= 0xffff) {
            Byte(254);
            Raw(static_cast<uint16_t>(size));
        } else {
            Byte(255);
            Raw(static_cast<uint32_t>(size));
        }
    }
    // The visit picks the Write overload for the type held; lists and maps come back here for
    // their elements.
    void Value(const EncodableValue& value) {
        std::visit([this](const auto& v) { Write(v); }, static_cast<const EncodableVariant&>(value));
    }

private:
    void Write(std::monostate) { Byte(kNull); }
    void Write(bool b) { Byte(b ? kTrue : kFalse); }
    void Write(int32_t i) {
        Byte(kInt32);
        Raw(i);
    }
    void Write(int64_t i) {
        Byte(kInt64);
        Raw(i);
    }
    void Write(double d) {
        Byte(kFloat64);
        Align(8);
        Raw(d);
    }
    void Write(const std::string& s) {
        Byte(kString);
        Size(s.size());
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    void Write(const std::vector<uint8_t>& b) {
        Byte(kUInt8List);
        Size(b.size());
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    void Write(const EncodableList& list) {
        Byte(kList);
        Size(list.size());
        for (const EncodableValue& v : list) {
            Value(v);
        }
    }
    void Write(const EncodableMap& map) {
        Byte(kMap);
        Size(map.size());
        for (const auto& [k, v] : map) {
            Value(k);
            Value(v);
        }
    }
    // Never written by this program; an empty value of its kind keeps the stream readable.
    void Write(const OtherValue& other) {
        Byte(other.type);
        Size(0);
    }
};

// Reads from a borrowed buffer that must outlive the reader. pos_ never passes size_, so the
// subtraction size_ - pos_ in the bounds checks cannot wrap around.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool AtEnd() const { return pos_ == size_; }
    bool Byte(uint8_t& out) {
        if (pos_ >= size_) {
            return false;
        }
        out = data_[pos_++];
        return true;
    }
    template <typename T> bool Raw(T& out) {
        if (size_ - pos_ < sizeof(T)) {
            return false;
        }
        std::memcpy(&out, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return true;
    }
    bool Align(size_t n) {
        // The outer remainder turns a full step into none: for n = 8, position 1 gives 7 and
        // position 8 gives 0 rather than 8.
        const size_t pad = (n - pos_ % n) % n;
        return Skip(pad);
    }
    bool Skip(size_t n) {
        if (size_ - pos_ < n) {
            return false;
        }
        pos_ += n;
        return true;
    }
    bool Size(size_t& out) {
        uint8_t b = 0;
        if (!Byte(b)) {
            return false;
        }
        if (b < 254) {
            out = b;
            return true;
        }
        if (b == 254) {
            uint16_t v = 0;
            if (!Raw(v)) {
                return false;
            }
            out = v;
            return true;
        }
        uint32_t v = 0;
        if (!Raw(v)) {
            return false;
        }
        out = v;
        return true;
    }
    // Hands out a pointer into the buffer, not a copy; Value copies the bytes before it returns.
    bool Bytes(size_t n, const uint8_t*& out) {
        if (size_ - pos_ < n) {
            return false;
        }
        out = data_ + pos_;
        pos_ += n;
        return true;
    }
    // Reads one value of any type, recursing for elements. out is assigned only once the whole
    // value has been read, so a failure leaves it unchanged. The outermost value has depth 0: a
    // number inside 64 nested lists is read at depth 64 and accepted, one level more is refused.
    bool Value(EncodableValue& out, int depth = 0) {
        uint8_t type = 0;
        if (depth > kMaxDepth || !Byte(type)) {
            return false;
        }
        switch (type) {
        case kNull:
            out = EncodableValue();
            return true;
        case kTrue:
        case kFalse:
            out = EncodableValue(type == kTrue);
            return true;
        case kInt32: {
            int32_t v = 0;
            if (!Raw(v)) {
                return false;
            }
            out = EncodableValue(v);
            return true;
        }
        case kInt64: {
            int64_t v = 0;
            if (!Raw(v)) {
                return false;
            }
            out = EncodableValue(v);
            return true;
        }
        case kFloat64: {
            double v = 0;
            if (!Align(8) || !Raw(v)) {
                return false;
            }
            out = EncodableValue(v);
            return true;
        }
        case kString:
        case kUInt8List:
        case kLargeInt: {
            size_t n = 0;
            const uint8_t* p = nullptr;
            if (!Size(n) || !Bytes(n, p)) {
                return false;
            }
            if (type == kString) {
                out = EncodableValue(std::string(reinterpret_cast<const char*>(p), n));
            } else if (type == kUInt8List) {
                out = EncodableValue(std::vector<uint8_t>(p, p + n));
            } else {
                // The digits are skipped and only the type is kept, which lets the values after it
                // still be read.
                out = EncodableValue(OtherValue{type});
            }
            return true;
        }
        case kInt32List:
        case kFloat32List:
        case kInt64List:
        case kFloat64List: {
            const size_t width = (type == kInt32List || type == kFloat32List) ? 4 : 8;
            size_t n = 0;
            // The count is compared by division, so n * width cannot overflow afterwards: with 20
            // bytes left and a width of 8, at most 2 elements pass. The elements are skipped and
            // only the type is kept.
            if (!Size(n) || !Align(width) || n > (size_ - pos_) / width || !Skip(n * width)) {
                return false;
            }
            out = EncodableValue(OtherValue{type});
            return true;
        }
        case kList: {
            size_t n = 0;
            // Every element takes at least one byte: a count beyond the rest is malformed.
            if (!Size(n) || n > size_ - pos_) {
                return false;
            }
            EncodableList list(n);
            for (EncodableValue& v : list) {
                if (!Value(v, depth + 1)) {
                    return false;
                }
            }
            out = EncodableValue(std::move(list));
            return true;
        }
        case kMap: {
            size_t n = 0;
            // A key and a value take at least one byte each, so 5 remaining bytes allow 2 entries
            // at most. The check comes before the entries are allocated.
            if (!Size(n) || n > (size_ - pos_) / 2) {
                return false;
            }
            EncodableMap map(n);
            // Entries keep their stream order, and repeated keys are not merged.
            for (auto& [k, v] : map) {
                if (!Value(k, depth + 1) || !Value(v, depth + 1)) {
                    return false;
                }
            }
            out = EncodableValue(std::move(map));
            return true;
        }
        default:
            return false;
        }
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};
} // namespace

// Searches in order, so the first of repeated keys wins; keys that are not strings are passed
// over. Null means no map or no such key, while a key holding a null value gives a non-null
// pointer. The pointer goes into this value and lasts only while it is unchanged.
const EncodableValue* EncodableValue::Find(const std::string& key) const {
    const auto* map = std::get_if<EncodableMap>(this);
    if (!map) {
        return nullptr;
    }
    for (const auto& [k, v] : *map) {
        const auto* text = std::get_if<std::string>(&k);
        if (text && *text == key) {
            return &v;
        }
    }
    return nullptr;
}

std::vector<uint8_t> EncodeValue(const EncodableValue& value) {
    Writer w;
    w.Value(value);
    // A member of a local is not moved on return by itself; the explicit move saves a copy of the
    // buffer.
    return std::move(w.bytes);
}

std::optional<EncodableValue> DecodeValue(const std::vector<uint8_t>& bytes) {
    Reader r(bytes.data(), bytes.size());
    EncodableValue value;
    // Bytes left over after the value make the input malformed.
    if (!r.Value(value) || !r.AtEnd()) {
        return std::nullopt;
    }
    return value;
}

std::vector<uint8_t> EncodeMethodCall(const MethodCall& call) {
    Writer w;
    w.Value(EncodableValue(call.method));
    w.Value(call.arguments);
    return std::move(w.bytes);
}

std::optional<MethodCall> DecodeMethodCall(const uint8_t* data, size_t size) {
    Reader r(data, size);
    EncodableValue method;
    MethodCall call;
    // The name must be a string and the arguments must be present, even if only as an encoded
    // null.
    if (!r.Value(method) || !std::holds_alternative<std::string>(method) || !r.Value(call.arguments) ||
        !r.AtEnd()) {
        return std::nullopt;
    }
    call.method = std::get<std::string>(method);
    return call;
}

std::vector<uint8_t> EncodeSuccessEnvelope(const EncodableValue& result) {
    Writer w;
    w.Byte(0);
    w.Value(result);
    return std::move(w.bytes);
}

std::vector<uint8_t> EncodeErrorEnvelope(const std::string& code, const std::string& message) {
    Writer w;
    w.Byte(1);
    w.Value(EncodableValue(code));
    w.Value(EncodableValue(message));
    // The reply format has a third field for details; it is filled with null because the decoder
    // reads it.
    w.Value(EncodableValue());
    return std::move(w.bytes);
}

std::optional<MethodReply> DecodeEnvelope(const std::vector<uint8_t>& bytes) {
    Reader r(bytes.data(), bytes.size());
    uint8_t flag = 0;
    if (!r.Byte(flag)) {
        return std::nullopt;
    }
    MethodReply reply;
    if (flag == 0) {
        reply.success = true;
        if (!r.Value(reply.result) || !r.AtEnd()) {
            return std::nullopt;
        }
        return reply;
    }
    EncodableValue code;
    EncodableValue message;
    EncodableValue details;
    // Any flag other than 0 or 1 is refused. The details are read to check their form and then
    // dropped.
    if (flag != 1 || !r.Value(code) || !std::holds_alternative<std::string>(code) || !r.Value(message) ||
        !r.Value(details)) {
        return std::nullopt;
    }
    reply.error_code = std::get<std::string>(code);
    // The message may be null or another type; the error is then still returned, without its text.
    if (const auto* text = std::get_if<std::string>(&message)) {
        reply.error_message = *text;
    }
    return reply;
}
