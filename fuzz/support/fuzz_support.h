#pragma once

#include "core/item_json.h"
#include "platform/crypto/crypto_types.h"
#include "platform/secure_bytes.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

namespace kelvory::fuzz {

// Once per process: a QCoreApplication for the code that needs one, and a silent log (the
// decryption paths log every value that fails, which would drown the fuzzer's output).
void setUp();

// A finding: prints what disagreed and aborts, which libFuzzer records as a crash.
[[noreturn]] void fail(const char* what, const QString& detail = {});
inline void check(bool ok, const char* what, const QString& detail = {}) {
    if (!ok) {
        fail(what, detail);
    }
}

inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}
// The input read as UTF-8, as text arrives from a server, a file or the clipboard.
inline QString text(const std::uint8_t* data, std::size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// A fixed 64-byte key (encryption half, then MAC half), the same in every run so that a
// saved reproducer replays the same way.
const SecureBytes& fixedKey();
crypto::ByteView fixedEncKey();
crypto::ByteView fixedMacKey();

// A JSON document of the input through the bounded parse every outside document takes,
// absent when the input is no JSON or nests beyond the limit.
std::optional<OrderedJson> parseJson(const std::uint8_t* data, std::size_t size);

// The result of a task that finishes at once (the paths fuzzed here run synchronously below
// their worker thresholds); runs the event loop when it does not.
template <typename T> T runNow(QCoro::Task<T>&& task);

namespace detail {
void spinUntil(const bool& done);
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::optional<T>* result, std::exception_ptr* error, bool* done) {
    try {
        result->emplace(co_await task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}
} // namespace detail

template <typename T> T runNow(QCoro::Task<T>&& task) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto driver = detail::drive(std::move(task), &result, &error, &done);
    detail::spinUntil(done);
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

} // namespace kelvory::fuzz
