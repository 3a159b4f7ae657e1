#pragma once

#include "platform/codecs.h"
#include "platform/date_time.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace kelvory {

template <typename J>
concept JsonValue = nlohmann::detail::is_basic_json<J>::value;

// Typed readers over nlohmann values (either object flavour). Texts come out through
// codec::utf8Text, so a leading U+FEFF stays. A missing key and a JSON null
// both read as absent; a present value of the wrong type, or an integer outside the range the
// field takes, fails with the reader's error (never a narrowed or defaulted value).
//
// The error is AppError(code, "\"key\" …") unless the reader is given its own raise function
// (a unit whose callers expect another exception type).
class JsonReader {
public:
    using Raise = void (*)(const char* code, const QString& detail);

    constexpr explicit JsonReader(const char* code, Raise raise = nullptr) : m_code(code), m_raise(raise) {}

    [[noreturn]] void fail(std::string_view key, const char* what) const;

    // The value under the key, nullptr when the key is missing or holds null.
    template <JsonValue J> static const J* member(const J& object, std::string_view key) {
        if (!object.is_object()) {
            return nullptr;
        }
        const auto it = object.find(key);
        return it == object.end() || it->is_null() ? nullptr : &*it;
    }

    // Each reader takes a value that may be absent (nullptr, or a JSON null), with the key it
    // came from for the error; the object forms look the key up first.
    template <JsonValue J> std::optional<QString> optText(const J* v, std::string_view key) const {
        if (!v || v->is_null()) {
            return std::nullopt;
        }
        return codec::utf8Text(*optUtf8(v, key));
    }
    // The UTF-8 itself, for paths that write it on into JSON again.
    template <JsonValue J> const std::string* optUtf8(const J* v, std::string_view key) const {
        if (!v || v->is_null()) {
            return nullptr;
        }
        if (!v->is_string()) {
            fail(key, "is not a text");
        }
        return &v->template get_ref<const std::string&>();
    }
    template <JsonValue J> QString text(const J* v, std::string_view key) const {
        if (!v || v->is_null()) {
            fail(key, "is missing");
        }
        return *optText(v, key);
    }

    // An integer within [min, max]; a fraction is refused.
    template <JsonValue J>
    std::optional<std::int64_t> optInt64(const J* v, std::string_view key,
                                         std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                                         std::int64_t max = std::numeric_limits<std::int64_t>::max()) const {
        if (!v || v->is_null()) {
            return std::nullopt;
        }
        if (!v->is_number_integer()) {
            fail(key, "is not an integer");
        }
        if (v->is_number_unsigned()) {
            // The parser gives every non-negative integer this form.
            const auto u = v->template get<std::uint64_t>();
            if (max < 0 || u > static_cast<std::uint64_t>(max) ||
                (min > 0 && u < static_cast<std::uint64_t>(min))) {
                fail(key, "is out of range");
            }
            return static_cast<std::int64_t>(u);
        }
        const auto i = v->template get<std::int64_t>();
        if (i < min || i > max) {
            fail(key, "is out of range");
        }
        return i;
    }
    template <JsonValue J>
    std::optional<int> optInt(const J* v, std::string_view key, int min = std::numeric_limits<int>::min(),
                              int max = std::numeric_limits<int>::max()) const {
        const auto i = optInt64(v, key, min, max);
        return i ? std::optional<int>(static_cast<int>(*i)) : std::nullopt;
    }
    template <JsonValue J>
    int integer(const J* v, std::string_view key, int min = std::numeric_limits<int>::min(),
                int max = std::numeric_limits<int>::max()) const {
        if (!v || v->is_null()) {
            fail(key, "is missing");
        }
        return *optInt(v, key, min, max);
    }

    // Any number, a fraction cut toward zero, within [min, max] before the cut is made (a
    // double outside the target type cannot be converted at all).
    template <JsonValue J>
    std::optional<std::int64_t> optTruncated(const J* v, std::string_view key, std::int64_t min,
                                             std::int64_t max) const {
        if (v && v->is_number_float()) {
            return truncatedNumber(v->template get<double>(), key, min, max);
        }
        if (v && !v->is_null() && !v->is_number()) {
            fail(key, "is not a number");
        }
        return optInt64(v, key, min, max);
    }

    template <JsonValue J> std::optional<bool> optBool(const J* v, std::string_view key) const {
        if (!v || v->is_null()) {
            return std::nullopt;
        }
        if (!v->is_boolean()) {
            fail(key, "is not a boolean");
        }
        return v->template get<bool>();
    }

    template <JsonValue J> const J* optArray(const J* v, std::string_view key) const {
        if (v && !v->is_null() && !v->is_array()) {
            fail(key, "is not an array");
        }
        return v && !v->is_null() ? v : nullptr;
    }
    template <JsonValue J> const J* optObject(const J* v, std::string_view key) const {
        if (v && !v->is_null() && !v->is_object()) {
            fail(key, "is not an object");
        }
        return v && !v->is_null() ? v : nullptr;
    }
    // The value itself must be an object (an element of a list, a whole document).
    template <JsonValue J> const J& object(const J& v, std::string_view key) const {
        if (!v.is_object()) {
            fail(key, "is not an object");
        }
        return v;
    }

    // Every element a text; an absent list is empty.
    template <JsonValue J> QStringList texts(const J* v, std::string_view key) const {
        QStringList out;
        const J* list = optArray(v, key);
        if (!list) {
            return out;
        }
        out.reserve(static_cast<qsizetype>(list->size()));
        for (const J& e : *list) {
            if (!e.is_string()) {
                fail(key, "holds a value that is not a text");
            }
            out << codec::utf8Text(e.template get_ref<const std::string&>());
        }
        return out;
    }

    // An ISO-8601 text; an empty or unreadable one reads as absent, as the writers of these
    // documents leave such dates to the reader's default.
    template <JsonValue J> std::optional<DateTime> optDate(const J* v, std::string_view key) const {
        const auto t = optText(v, key);
        return t && !t->isEmpty() ? DateTime::parseIso8601(*t) : std::nullopt;
    }

    // The same readers over a key of an object.
    template <JsonValue J> std::optional<QString> optText(const J& o, std::string_view key) const {
        return optText(member(o, key), key);
    }
    template <JsonValue J> QString text(const J& o, std::string_view key) const {
        return text(member(o, key), key);
    }
    template <JsonValue J> std::optional<std::int64_t> optInt64(const J& o, std::string_view key) const {
        return optInt64(member(o, key), key);
    }
    template <JsonValue J>
    std::optional<int> optInt(const J& o, std::string_view key, int min = std::numeric_limits<int>::min(),
                              int max = std::numeric_limits<int>::max()) const {
        return optInt(member(o, key), key, min, max);
    }
    template <JsonValue J>
    int integer(const J& o, std::string_view key, int min = std::numeric_limits<int>::min(),
                int max = std::numeric_limits<int>::max()) const {
        return integer(member(o, key), key, min, max);
    }
    template <JsonValue J> std::optional<bool> optBool(const J& o, std::string_view key) const {
        return optBool(member(o, key), key);
    }
    template <JsonValue J> const J* optArray(const J& o, std::string_view key) const {
        return optArray(member(o, key), key);
    }
    template <JsonValue J> const J* optObject(const J& o, std::string_view key) const {
        return optObject(member(o, key), key);
    }
    template <JsonValue J> QStringList texts(const J& o, std::string_view key) const {
        return texts(member(o, key), key);
    }
    template <JsonValue J> std::optional<DateTime> optDate(const J& o, std::string_view key) const {
        return optDate(member(o, key), key);
    }

private:
    std::int64_t truncatedNumber(double d, std::string_view key, std::int64_t min, std::int64_t max) const;

    const char* m_code;
    Raise m_raise;
};

} // namespace kelvory
