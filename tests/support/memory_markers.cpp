#include "tests/support/memory_markers.h"

#include "core/cipher_request.h"
#include "core/crypto.h"
#include "platform/crypto/secure_random.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kelvory::test {

namespace {

constexpr std::size_t kPrefixLength = 14;
constexpr std::size_t kKindLength = 24;
constexpr std::size_t kChunk = 4u << 20;
// Layout of the private area: the prefix in UTF-8, the prefix in UTF-16LE, the read buffer.
constexpr std::size_t kUtf16At = 64;
constexpr std::size_t kBufferAt = 4096;

struct Mapping {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool readable = false;
    bool dontDump = false;
    long rssKiB = 0;
    std::string line;
};

std::vector<Mapping> readMappings() {
    std::ifstream smaps("/proc/self/smaps");
    std::vector<Mapping> out;
    std::string line;
    while (std::getline(smaps, line)) {
        unsigned long begin = 0;
        unsigned long end = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &begin, &end, perms) == 3 && line.find(':') > 8) {
            Mapping m;
            m.begin = begin;
            m.end = end;
            m.readable = perms[0] == 'r';
            m.line = line;
            out.push_back(std::move(m));
        } else if (!out.empty() && line.rfind("Rss:", 0) == 0) {
            out.back().rssKiB = std::strtol(line.c_str() + 4, nullptr, 10);
        } else if (!out.empty() && line.rfind("VmFlags:", 0) == 0) {
            out.back().dontDump = line.find(" dd") != std::string::npos;
        }
    }
    return out;
}

std::string kindAfter(const char* at, const char* end, bool utf16) {
    std::string kind;
    const std::size_t step = utf16 ? 2 : 1;
    for (const char* p = at; p + step <= end && kind.size() < kKindLength; p += step) {
        const char c = *p;
        if (utf16 && p[1] != 0) {
            break;
        }
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) {
            break;
        }
        kind.push_back(c);
    }
    return kind;
}

} // namespace

MemoryMarkers::MemoryMarkers() {
    m_areaSize = kBufferAt + kChunk + 4096;
    void* area = mmap(nullptr, m_areaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        throw std::runtime_error("no memory for the markers");
    }
    m_area = static_cast<char*>(area);
    // Letters only, drawn straight into the area: no copy of the prefix exists elsewhere.
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    m_area[0] = 'Q';
    m_area[1] = 'z';
    for (std::size_t i = 2; i < kPrefixLength; ++i) {
        m_area[i] = kLetters[crypto::secureRandomBelow(52)];
    }
    for (std::size_t i = 0; i < kPrefixLength; ++i) {
        m_area[kUtf16At + 2 * i] = m_area[i];
        m_area[kUtf16At + 2 * i + 1] = 0;
    }
}

MemoryMarkers::~MemoryMarkers() {
    explicit_bzero(m_area, m_areaSize);
    munmap(m_area, m_areaSize);
}

QString MemoryMarkers::marker(const char* kind) const {
    QString text = QString::fromLatin1(m_area, static_cast<qsizetype>(kPrefixLength));
    text += QLatin1String(kind);
    return text;
}

std::vector<MemoryMarkers::Hit> MemoryMarkers::scan() const {
    std::vector<Hit> hits;
    const int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open /proc/self/mem");
    }
    const auto own = reinterpret_cast<std::uintptr_t>(m_area);
    char* buffer = m_area + kBufferAt;
    const std::size_t overlap = 2 * (kPrefixLength + kKindLength);
    for (const Mapping& m : readMappings()) {
        if (!m.readable || m.dontDump || m.rssKiB == 0 || (m.begin < own + m_areaSize && own < m.end) ||
            m.line.find("[vvar]") != std::string::npos || m.line.find("[vsyscall]") != std::string::npos) {
            continue;
        }
        bool first = true; // a later chunk's first `overlap` bytes were searched already
        for (std::uintptr_t at = m.begin; at < m.end;) {
            const std::size_t want = std::min<std::size_t>(kChunk, m.end - at);
            const ssize_t got = pread(fd, buffer, want, static_cast<off_t>(at));
            if (got <= 0) {
                break;
            }
            const char* end = buffer + got;
            for (const bool utf16 : {false, true}) {
                const char* needle = utf16 ? m_area + kUtf16At : m_area;
                const std::size_t length = utf16 ? 2 * kPrefixLength : kPrefixLength;
                for (const char* p = buffer; (p = static_cast<const char*>(memmem(
                                                  p, static_cast<std::size_t>(end - p), needle, length)));
                     p += length) {
                    if (!first && static_cast<std::size_t>(p - buffer) + length <= overlap) {
                        continue;
                    }
                    hits.push_back({utf16 ? "UTF-16" : "UTF-8", kindAfter(p + length, end, utf16), m.line});
                }
            }
            if (static_cast<std::size_t>(got) < want || at + want >= m.end) {
                break;
            }
            at += want - overlap; // a marker across the chunk's end is read whole next time
            first = false;
        }
    }
    close(fd);
    explicit_bzero(buffer, kChunk);
    return hits;
}

std::string MemoryMarkers::describe(const std::vector<Hit>& hits) {
    std::ostringstream out;
    for (const Hit& h : hits) {
        out << h.encoding << " " << h.kind << " in " << h.mapping << "\n";
    }
    return out.str();
}

QList<VaultItem> markedItems(const MemoryMarkers& markers) {
    const auto m = [&markers](const char* kind) { return std::optional<QString>(markers.marker(kind)); };
    const DateTime revised = DateTime::utcFromFields(2026, 1, 2, 3, 4, 5);
    QList<VaultItem> items;
    // An item of a type: id "marked-<word>", name the marker "<word>-name", the rest its own.
    const auto add = [&](CipherType type, const std::string& word, const auto& fill) {
        VaultItem item = VaultItem::createNew(type, revised);
        item.id = QStringLiteral("marked-") + QString::fromStdString(word);
        item.name = *m((word + "-name").c_str());
        fill(item);
        items << std::move(item);
    };
    add(CipherType::login, "login", [&](VaultItem& login) {
        login.notes = m("login-notes");
        login.login =
            ItemLogin{.username = m("username"),
                      .password = m("password"),
                      .totp = QStringLiteral("otpauth://totp/") + *m("totp-label") +
                              QStringLiteral("?secret=JBSWY3DPEHPK3PXP"),
                      .uris = {QStringLiteral("https://") + *m("uri") + QStringLiteral(".example/")},
                      .passwordExpiresAt = std::nullopt};
        login.fields = {CustomField{.name = m("field-name"), .value = m("field-text")},
                        CustomField{.name = m("hidden-name"),
                                    .value = m("field-hidden"),
                                    .type = CustomFieldType::hidden}};
    });
    add(CipherType::secureNote, "note", [&](VaultItem& note) { note.notes = m("note-text"); });
    add(CipherType::card, "card", [&](VaultItem& card) {
        card.card = ItemCard{.cardholderName = m("cardholder"),
                             .brand = QStringLiteral("Visa"),
                             .number = m("card-number"),
                             .expMonth = QStringLiteral("07"),
                             .expYear = QStringLiteral("2031"),
                             .code = m("card-code")};
    });
    add(CipherType::identity, "identity", [&](VaultItem& identity) {
        identity.identity = ItemIdentity{.firstName = m("first-name"),
                                         .lastName = m("last-name"),
                                         .address1 = m("address"),
                                         .email = m("identity-email"),
                                         .ssn = m("ssn"),
                                         .passportNumber = m("passport")};
    });
    add(CipherType::sshKey, "ssh", [&](VaultItem& ssh) {
        ssh.sshKey = ItemSshKey{.privateKey = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n") +
                                              *m("private-key") +
                                              QStringLiteral("\n-----END OPENSSH PRIVATE KEY-----\n"),
                                .publicKey = QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB"),
                                .keyFingerprint = QStringLiteral("SHA256:abc+def/ghi")};
    });
    return items;
}

OrderedJson markedCiphers(const MemoryMarkers& markers, const Crypto& keys) {
    OrderedJson ciphers = OrderedJson::array();
    for (const VaultItem& item : markedItems(markers)) {
        OrderedJson c = buildCipherRequest(item, true, {.now = item.revisionDate}, keys);
        c["id"] = item.id.toStdString();
        c["revisionDate"] = "2026-01-02T03:04:05.000Z";
        c["deletedDate"] = nullptr;
        c["edit"] = true;
        c["viewPassword"] = true;
        c["collectionIds"] = OrderedJson::array();
        ciphers.push_back(std::move(c));
    }
    return ciphers;
}

} // namespace kelvory::test
