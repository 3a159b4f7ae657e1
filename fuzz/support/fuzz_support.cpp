/*
 * Prepares the process for the fuzz targets, reports findings, and supplies a fixed key, JSON
 * parsing and an event loop wait. setUp has to run before spinUntil, which needs the application
 * object it creates.
 */
#include "fuzz/support/fuzz_support.h"

#include "platform/app_error.h"
#include "platform/bounded_json.h"
#include "platform/log.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace kelvory::fuzz {

void setUp() {
    static const bool done = [] {
        static int argc = 1;
        static char name[] = "kelvory-fuzz";
        static char* argv[] = {name, nullptr};
        // Qt keeps references to argc and argv, so both are static and outlive this lambda.
        new QCoreApplication(argc, argv); // lives as long as the process
        setLogSink([](const QString&) {});
        return true;
    }();
    (void)done;
}

void fail(const char* what, const QString& detail) {
    std::fprintf(stderr, "FUZZ FINDING: %s\n%s\n", what, detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

const SecureBytes& fixedKey() {
    static const SecureBytes key = [] {
        QByteArray k(64, Qt::Uninitialized);
        for (int i = 0; i < k.size(); ++i) {
            // Byte 0 is 0xA0 and byte 1 is 0xA7; the cast keeps the low eight bits.
            k[i] = static_cast<char>(0xA0 ^ (i * 7));
        }
        return SecureBytes::fromByteArray(k);
    }();
    return key;
}

crypto::ByteView fixedEncKey() {
    return fixedKey().span().subspan(0, 32);
}

crypto::ByteView fixedMacKey() {
    return fixedKey().span().subspan(32, 32);
}

std::optional<OrderedJson> parseJson(const std::uint8_t* data, std::size_t size) {
    try {
        return parseBoundedOrderedJson(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const AppError&) {
        return std::nullopt;
    }
}

namespace detail {

void spinUntil(const bool& done) {
    // Returns at once when done is already set; otherwise an event has to set it, as each pass
    // sleeps until one arrives.
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

} // namespace detail

} // namespace kelvory::fuzz
