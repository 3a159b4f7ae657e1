#pragma once

#include "exchange/kdbx/kdbx_database.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <optional>

namespace kelvory::kdbx {

// The stream that hides protected values inside the XML: one key stream over all of them in
// document order, so every protected value, wanted or skipped, must pass through it.
class KdbxInnerStream {
public:
    virtual ~KdbxInnerStream() = default;
    virtual void apply(std::uint8_t* data, std::size_t size) = 0;
};

// Stream id 2 (Salsa20) or 3 (ChaCha20) with the stored key; throws KdbxError for others.
std::unique_ptr<KdbxInnerStream> makeKdbxInnerStream(std::uint32_t id, const QByteArray& key);

struct KdbxXmlResult {
    KdbxGroup root;
    // Meta's HeaderHash (version 3), decoded; none when absent.
    std::optional<QByteArray> headerHash;
};

// Reads the database's XML: no DTD, nesting bounded, times in the form of the major version.
KdbxXmlResult parseKdbxXml(const QByteArray& xml, KdbxInnerStream& stream, int majorVersion);

} // namespace kelvory::kdbx
