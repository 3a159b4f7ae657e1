#pragma once

#include "core/item_json.h"
#include "platform/app_error.h"

#include <simdjson.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

// How the sync reply's values are read straight from its text (simdjson On-Demand): each field
// under its two spellings, each value decoded as it is met and judged once its object is read,
// and every value no record takes read through, so that a reply is JSON throughout. Shared by
// the readers of the reply's records and the reply's own walk; inline, since every field of a
// large reply passes through these.

namespace kelvory::sync_json {

namespace od = simdjson::ondemand;

enum class Kind { text, integer, boolean, object, array };

inline const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::text:
        return "text";
    case Kind::integer:
        return "integer";
    case Kind::boolean:
        return "boolean";
    case Kind::object:
        return "object";
    case Kind::array:
        return "array";
    }
    return "value";
}

[[noreturn]] inline void typeError(const QString& message) {
    throw AppError(QStringLiteral("sync_type_error"), message);
}

[[noreturn]] inline void invalid(const char* what) {
    throw AppError(QStringLiteral("json_invalid"),
                   QStringLiteral("the sync reply is no JSON: %1").arg(QString::fromLatin1(what)));
}

inline QString qkey(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

// QString::fromUtf8 would drop a leading byte-order mark, which in a value is content.
inline QString textOf(std::string_view s) {
    if (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        return QChar(0xFEFF) + QString::fromUtf8(s.data() + 3, static_cast<qsizetype>(s.size() - 3));
    }
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A JSON number as its text says it: an integer (fits signed or unsigned 64 bits, as the
// JSON library the rest of the app uses reads it) or anything else. Invalid text fails.
struct Number {
    bool integer = false;
    bool negative = false;
    std::uint64_t magnitude = 0;
};

inline Number readNumber(od::value& v) {
    std::string_view t = v.raw_json_token();
    while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r' || t.back() == '\t')) {
        t.remove_suffix(1);
    }
    std::size_t i = 0;
    Number n;
    n.negative = i < t.size() && t[i] == '-';
    i += n.negative ? 1 : 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            ++i;
        }
        return i - start;
    };
    const std::size_t intStart = i;
    const std::size_t intDigits = digits();
    if (intDigits == 0 || (intDigits > 1 && t[intStart] == '0')) {
        invalid("a malformed number");
    }
    bool fraction = false;
    if (i < t.size() && t[i] == '.') {
        ++i;
        fraction = true;
        if (digits() == 0) {
            invalid("a malformed number");
        }
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        fraction = true;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            ++i;
        }
        if (digits() == 0) {
            invalid("a malformed number");
        }
    }
    if (i != t.size()) {
        invalid("a malformed number");
    }
    if (!fraction) {
        const auto r = std::from_chars(t.data() + intStart, t.data() + intStart + intDigits, n.magnitude);
        const bool fits = r.ec == std::errc() && (!n.negative || n.magnitude <= std::uint64_t{1} << 63);
        n.integer = fits;
    }
    return n;
}

// The nesting of what is being read, counted here since a value that no record takes is
// read level by level, and a cipher's own text is read inside the reply's walk.
inline thread_local std::size_t t_depth = 0;
constexpr std::size_t kMaxDepth = 64;

class Level {
public:
    Level() {
        if (++t_depth > kMaxDepth) {
            --t_depth;
            throw AppError(QStringLiteral("json_too_deep"));
        }
    }
    ~Level() { --t_depth; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
};

// Reads a value that no record takes, to the end, so that a reply is JSON throughout.
inline void skip(od::value v) {
    const od::json_type type = v.type();
    switch (type) {
    case od::json_type::object: {
        const Level level;
        for (auto field : v.get_object()) {
            (void)field.unescaped_key().value();
            skip(field.value());
        }
        break;
    }
    case od::json_type::array: {
        const Level level;
        for (auto element : v.get_array()) {
            skip(element.value());
        }
        break;
    }
    case od::json_type::string:
        (void)v.get_string().value();
        break;
    case od::json_type::number:
        (void)readNumber(v);
        break;
    case od::json_type::boolean:
        (void)v.get_bool().value();
        break;
    case od::json_type::null:
        if (!v.is_null().value()) {
            invalid("a malformed literal");
        }
        break;
    }
}

inline bool isNull(od::value& v) {
    if (v.type().value() != od::json_type::null) {
        return false;
    }
    if (!v.is_null().value()) {
        invalid("a malformed literal");
    }
    return true;
}

// What one spelling of a key held. Values are decoded as they are met (On-Demand reads
// forward only) and judged once the object is read, since which spelling counts depends on
// the other one: the first unless it is absent or null. A value of the wrong kind under the
// spelling that counts fails the read; under the other one it is ignored.
template <typename T> struct Slot {
    enum State { absent, null, value, failed } state = absent;
    T data{};
    QString error;
};

template <typename T> Slot<T> failedSlot(QString error) {
    Slot<T> s;
    s.state = Slot<T>::failed;
    s.error = std::move(error);
    return s;
}

template <typename T> Slot<T> wrongKind(od::value v, std::string_view key, Kind kind) {
    skip(v);
    return failedSlot<T>(
        QStringLiteral("%1: expected %2").arg(qkey(key), QString::fromLatin1(kindName(kind))));
}

template <typename T> Slot<T> valueSlot(T data) {
    Slot<T> s;
    s.state = Slot<T>::value;
    s.data = std::move(data);
    return s;
}

template <typename T> Slot<T> nullSlot() {
    Slot<T> s;
    s.state = Slot<T>::null;
    return s;
}

template <typename T> const T* pick(const Slot<T>& first, const Slot<T>& second) {
    for (const Slot<T>* s : {&first, &second}) {
        switch (s->state) {
        case Slot<T>::absent:
        case Slot<T>::null:
            continue;
        case Slot<T>::value:
            return &s->data;
        case Slot<T>::failed:
            typeError(s->error);
        }
    }
    return nullptr;
}

inline Slot<QString> text(od::value v, std::string_view key) {
    if (isNull(v)) {
        return nullSlot<QString>();
    }
    if (v.type().value() != od::json_type::string) {
        return wrongKind<QString>(v, key, Kind::text);
    }
    return valueSlot(textOf(v.get_string().value()));
}

inline Slot<bool> boolean(od::value v, std::string_view key) {
    if (isNull(v)) {
        return nullSlot<bool>();
    }
    if (v.type().value() != od::json_type::boolean) {
        return wrongKind<bool>(v, key, Kind::boolean);
    }
    return valueSlot(v.get_bool().value());
}

// An integer within signed 64 bits; one beyond it fails once its spelling counts: a hostile
// reply must not turn a huge number into a small one (2^32 + 2 into 2) by narrowing.
inline Slot<qint64> integer(od::value v, std::string_view key) {
    if (isNull(v)) {
        return nullSlot<qint64>();
    }
    if (v.type().value() != od::json_type::number) {
        return wrongKind<qint64>(v, key, Kind::integer);
    }
    const Number n = readNumber(v);
    if (!n.integer) {
        return failedSlot<qint64>(QStringLiteral("%1: expected integer").arg(qkey(key)));
    }
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
    if (!n.negative && n.magnitude > max) {
        return failedSlot<qint64>(QStringLiteral("%1: integer out of range").arg(qkey(key)));
    }
    return valueSlot(n.negative ? static_cast<qint64>(0 - n.magnitude) : static_cast<qint64>(n.magnitude));
}

inline std::optional<int> intOf(const Slot<qint64>& first, const Slot<qint64>& second, const char* firstKey) {
    const qint64* v = pick(first, second);
    if (!v) {
        return std::nullopt;
    }
    if (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) {
        typeError(QStringLiteral("%1: integer out of range").arg(QString::fromLatin1(firstKey)));
    }
    return static_cast<int>(*v);
}

// The kind checked, the value dropped.
inline Slot<bool> present(od::value v, std::string_view key, Kind kind) {
    switch (kind) {
    case Kind::text: {
        const Slot<QString> s = text(v, key);
        return s.state == Slot<QString>::failed ? failedSlot<bool>(s.error) : Slot<bool>{};
    }
    case Kind::integer: {
        const Slot<qint64> s = integer(v, key);
        return s.state == Slot<qint64>::failed ? failedSlot<bool>(s.error) : Slot<bool>{};
    }
    default:
        skip(v);
        return {};
    }
}

// A nested record; a failure inside it is kept until its spelling is judged.
template <typename T, typename F> Slot<T> record(od::value v, std::string_view key, F read) {
    if (isNull(v)) {
        return nullSlot<T>();
    }
    if (v.type().value() != od::json_type::object) {
        return wrongKind<T>(v, key, Kind::object);
    }
    od::object o = v.get_object();
    try {
        return valueSlot<T>(read(o));
    } catch (const AppError& e) {
        if (e.code() != QLatin1String("sync_type_error")) {
            throw;
        }
        return failedSlot<T>(e.message());
    }
}

// A list of records: every element must be an object.
template <typename T, typename F> Slot<QList<T>> records(od::value v, std::string_view key, F read) {
    if (isNull(v)) {
        return nullSlot<QList<T>>();
    }
    if (v.type().value() != od::json_type::array) {
        return wrongKind<QList<T>>(v, key, Kind::array);
    }
    QList<T> out;
    std::optional<QString> error;
    const Level level;
    for (auto element : v.get_array()) {
        od::value e = element.value();
        if (error) {
            skip(e);
            continue;
        }
        if (isNull(e) || e.type().value() != od::json_type::object) {
            skip(e);
            error = QStringLiteral("%1: expected a list of objects").arg(qkey(key));
            continue;
        }
        Slot<T> s = record<T>(e, key, read);
        if (s.state == Slot<T>::failed) {
            error = s.error;
        } else {
            out.append(std::move(s.data));
        }
    }
    return error ? failedSlot<QList<T>>(*error) : valueSlot(std::move(out));
}

inline Slot<QStringList> texts(od::value v, std::string_view key) {
    if (isNull(v)) {
        return nullSlot<QStringList>();
    }
    if (v.type().value() != od::json_type::array) {
        return wrongKind<QStringList>(v, key, Kind::array);
    }
    QStringList out;
    bool wrong = false;
    const Level level;
    for (auto element : v.get_array()) {
        od::value e = element.value();
        if (!wrong && e.type().value() == od::json_type::string) {
            out.append(textOf(e.get_string().value()));
        } else {
            wrong = true;
            skip(e);
        }
    }
    return wrong ? failedSlot<QStringList>(QStringLiteral("%1: expected a list of texts").arg(qkey(key)))
                 : valueSlot(std::move(out));
}

inline OptString optText(const Slot<QString>& first, const Slot<QString>& second) {
    const QString* v = pick(first, second);
    return v ? OptString(*v) : std::nullopt;
}

inline QString textOr(const Slot<QString>& first, const Slot<QString>& second) {
    return optText(first, second).value_or(QString());
}

inline void checked(const Slot<bool>& first, const Slot<bool>& second) {
    (void)pick(first, second);
}

// The slots of a record: one pair per field, its two spellings.
template <typename T> struct Pair {
    Slot<T> first;
    Slot<T> second;
};

// Walks an object's fields, handing each to `on(key, value)`, which returns whether it took
// it; what nobody takes is read through and dropped.
template <typename F> void walk(od::object& o, F on) {
    const Level level;
    for (auto field : o) {
        const std::string_view key = field.unescaped_key().value();
        od::value v = field.value();
        if (!on(key, v)) {
            skip(v);
        }
    }
}

template <typename T, typename R>
bool take(std::string_view key, od::value& v, const char* first, const char* second, Pair<T>& pair, R read) {
    if (key == first) {
        pair.first = read(v, key);
        return true;
    }
    if (key == second) {
        pair.second = read(v, key);
        return true;
    }
    return false;
}

inline constexpr auto asText = [](od::value& v, std::string_view key) { return text(v, key); };
inline constexpr auto asInteger = [](od::value& v, std::string_view key) { return integer(v, key); };
inline constexpr auto asBoolean = [](od::value& v, std::string_view key) { return boolean(v, key); };
inline constexpr auto asTexts = [](od::value& v, std::string_view key) { return texts(v, key); };
inline auto checkedAs(Kind kind) {
    return [kind](od::value& v, std::string_view key) { return present(v, key, kind); };
}

} // namespace kelvory::sync_json
