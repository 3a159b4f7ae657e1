#pragma once

#include "core/item_json.h"
#include "core/vault_item.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <string>
#include <vector>

namespace kelvory {
class Crypto;
}

namespace kelvory::test {

// Marker texts for scans of the test process's own memory. Every marker starts with one random
// prefix that only this object holds, in a mapping of its own that the scan leaves out (the
// scan's read buffer lives there too), so a hit is a copy that the code under test made. A
// marker handed out as a QString is the caller's to let go of.
class MemoryMarkers {
public:
    MemoryMarkers();
    ~MemoryMarkers();
    MemoryMarkers(const MemoryMarkers&) = delete;
    MemoryMarkers& operator=(const MemoryMarkers&) = delete;

    // The prefix followed by `kind` (letters, digits and '-' make the hits readable).
    QString marker(const char* kind) const;

    struct Hit {
        std::string encoding; // "UTF-8" or "UTF-16"
        std::string kind;     // what followed the prefix, up to 24 characters
        std::string mapping;  // the line of /proc/self/maps the hit lies in
    };
    // Reads every readable mapping of the process through /proc/self/mem and finds the prefix
    // in UTF-8 and UTF-16LE. Pages the sanitizer keeps out of core dumps (its shadow) and
    // mappings with nothing resident are skipped.
    std::vector<Hit> scan() const;
    // The hits in one line each, for a failure message.
    static std::string describe(const std::vector<Hit>& hits);

private:
    char* m_area = nullptr;
    std::size_t m_areaSize = 0;
};

// One item of each type with a marker in every text it has (name, notes, login, TOTP, URIs,
// card, identity, SSH key, custom fields of each kind, tags), ids "marked-<type>".
QList<VaultItem> markedItems(const MemoryMarkers& markers);

// The marked items as a server's sync reply lists them, sealed with the user key of `keys` as
// the program seals what it sends.
OrderedJson markedCiphers(const MemoryMarkers& markers, const Crypto& keys);

} // namespace kelvory::test
