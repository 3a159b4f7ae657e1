#include "exchange/kdbx/kdbx_xml_reader.h"

#include "exchange/kdbx/kdbx_error.h"

#include <sodium.h>

#include <cstring>

namespace kelvory::kdbx {

namespace {

// Far beyond what the parser above accepts (it refuses past 128 levels), so that a file can
// never make the list of open elements grow without end.
constexpr std::size_t kMaxOpenElements = 1024;

[[noreturn]] void malformed(const char* why) {
    throw KdbxError(kdbx_error::corrupt, QString::fromLatin1(why));
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Names are taken as the format writes them: ASCII letters, digits and ".-_:", and any
// non-ASCII character (a multi-byte UTF-8 sequence) as a letter.
bool isNameStart(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool isNameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return isNameStart(c) || (u >= '0' && u <= '9') || u == '-' || u == '.';
}

// A character XML allows, as a character reference may name it.
bool isXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Refuses raw characters that XML does not allow in a document: the C0 controls other than
// tab, line feed and carriage return, and U+FFFE and U+FFFF.
void refuseNonXmlChars(std::string_view run) {
    for (std::size_t i = 0; i < run.size(); ++i) {
        const auto u = static_cast<unsigned char>(run[i]);
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') {
            malformed("control character in text");
        }
        if (u == 0xEF && i + 2 < run.size() && static_cast<unsigned char>(run[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(run[i + 2]) & 0xFE) == 0xBE) {
            malformed("non-character in text");
        }
    }
}

// A line end as "\r\n" or a lone "\r" reads as one "\n"; everything else stays.
void normaliseLineEnds(std::string_view run, std::string& out) {
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (run[i] != '\r') {
            out += run[i];
            continue;
        }
        if (i + 1 < run.size() && run[i + 1] == '\n') {
            ++i;
        }
        out += '\n';
    }
}

void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The character a reference's body ("#123", "#x7B", "lt", ...) stands for.
std::uint32_t referenced(std::string_view body) {
    if (body == "lt") {
        return '<';
    }
    if (body == "gt") {
        return '>';
    }
    if (body == "amp") {
        return '&';
    }
    if (body == "quot") {
        return '"';
    }
    if (body == "apos") {
        return '\'';
    }
    if (body.size() < 2 || body[0] != '#') {
        malformed("entity not allowed");
    }
    const bool hex = body[1] == 'x';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) {
        malformed("bad character reference");
    }
    std::uint32_t c = 0;
    for (const char d : digits) {
        int v = -1;
        if (d >= '0' && d <= '9') {
            v = d - '0';
        } else if (hex && d >= 'a' && d <= 'f') {
            v = d - 'a' + 10;
        } else if (hex && d >= 'A' && d <= 'F') {
            v = d - 'A' + 10;
        }
        if (v < 0) {
            malformed("bad character reference");
        }
        c = c * (hex ? 16 : 10) + std::uint32_t(v);
    }
    if (!isXmlChar(c)) {
        malformed("bad character reference");
    }
    return c;
}

} // namespace

KdbxXmlReader::KdbxXmlReader(const char* data, std::size_t size) : m_pos(data), m_end(data + size) {
    if (startsWith("\xEF\xBB\xBF")) {
        m_pos += 3;
    }
}

KdbxXmlReader::~KdbxXmlReader() {
    // What was resolved is the plain database's text.
    sodium_memzero(m_textScratch.data(), m_textScratch.capacity());
    sodium_memzero(m_attributeScratch.data(), m_attributeScratch.capacity());
}

std::optional<std::string_view> KdbxXmlReader::attribute(std::string_view name) const {
    for (const Attribute& a : m_attributes) {
        if (a.name == name) {
            if (a.scratchOffset == std::string_view::npos) {
                return a.value;
            }
            return std::string_view(m_attributeScratch).substr(a.scratchOffset, a.scratchSize);
        }
    }
    return std::nullopt;
}

bool KdbxXmlReader::startsWith(std::string_view prefix) const {
    return std::size_t(m_end - m_pos) >= prefix.size() &&
           std::memcmp(m_pos, prefix.data(), prefix.size()) == 0;
}

void KdbxXmlReader::skipSpace() {
    while (m_pos < m_end && isSpace(*m_pos)) {
        ++m_pos;
    }
}

std::string_view KdbxXmlReader::until(std::string_view marker, const char* what) {
    const std::string_view rest(m_pos, std::size_t(m_end - m_pos));
    const std::size_t at = rest.find(marker);
    if (at == std::string_view::npos) {
        malformed(what);
    }
    m_pos += at + marker.size();
    return rest.substr(0, at);
}

std::string_view KdbxXmlReader::readName() {
    const char* start = m_pos;
    if (m_pos == m_end || !isNameStart(*m_pos)) {
        malformed("malformed XML");
    }
    while (m_pos < m_end && isNameChar(*m_pos)) {
        ++m_pos;
    }
    return {start, std::size_t(m_pos - start)};
}

void KdbxXmlReader::resolve(std::string_view run, std::string& out, bool attribute) {
    for (std::size_t i = 0; i < run.size(); ++i) {
        const char c = run[i];
        if (c == '&') {
            const std::size_t semicolon = run.find(';', i + 1);
            if (semicolon == std::string_view::npos) {
                malformed("malformed reference");
            }
            appendUtf8(out, referenced(run.substr(i + 1, semicolon - i - 1)));
            i = semicolon;
        } else if (c == '\r') {
            // A line end as "\r\n" or a lone "\r" reads as one "\n".
            if (i + 1 < run.size() && run[i + 1] == '\n') {
                ++i;
            }
            out += attribute ? ' ' : '\n';
        } else if (attribute && (c == '\n' || c == '\t')) {
            out += ' ';
        } else {
            out += c;
        }
    }
}

KdbxXmlReader::Token KdbxXmlReader::next() {
    m_attributes.clear();
    if (m_pendingEnd) {
        m_pendingEnd = false;
        m_name = m_open.back();
        m_open.pop_back();
        return Token::endElement;
    }
    for (;;) {
        if (m_pos == m_end) {
            if (!m_open.empty() || !m_rootSeen) {
                malformed("truncated XML");
            }
            return Token::endDocument;
        }
        if (*m_pos != '<') {
            const auto* lt = static_cast<const char*>(std::memchr(m_pos, '<', std::size_t(m_end - m_pos)));
            const char* stop = lt != nullptr ? lt : m_end;
            const std::string_view run(m_pos, std::size_t(stop - m_pos));
            m_pos = stop;
            if (m_open.empty()) {
                for (const char c : run) {
                    if (!isSpace(c)) {
                        malformed("text outside the document element");
                    }
                }
                continue;
            }
            refuseNonXmlChars(run);
            // Only a CDATA section may hold its end marker.
            if (run.find("]]>") != std::string_view::npos) {
                malformed("\"]]>\" in text");
            }
            if (run.find_first_of("&\r") == std::string_view::npos) {
                m_text = run;
            } else {
                m_textScratch.clear();
                resolve(run, m_textScratch, false);
                m_text = m_textScratch;
            }
            return Token::text;
        }
        // Most markup is a tag: the character after "<" tells the rest apart.
        const char kind = m_pos + 1 < m_end ? m_pos[1] : '\0';
        if (kind == '/') {
            return endTag();
        }
        if (kind != '?' && kind != '!') {
            return startTag();
        }
        if (kind == '?') {
            until("?>", "unterminated processing instruction");
            continue;
        }
        if (startsWith("<!--")) {
            m_pos += 4;
            until("-->", "unterminated comment");
            continue;
        }
        if (startsWith("<![CDATA[")) {
            if (m_open.empty()) {
                malformed("text outside the document element");
            }
            m_pos += 9;
            const std::string_view section = until("]]>", "unterminated CDATA section");
            refuseNonXmlChars(section);
            // Its line ends read as they do outside it.
            if (section.find('\r') == std::string_view::npos) {
                m_text = section;
            } else {
                m_textScratch.clear();
                normaliseLineEnds(section, m_textScratch);
                m_text = m_textScratch;
            }
            return Token::text;
        }
        malformed("DTD not allowed");
    }
}

KdbxXmlReader::Token KdbxXmlReader::endTag() {
    m_pos += 2;
    m_name = readName();
    skipSpace();
    if (m_pos == m_end || *m_pos != '>') {
        malformed("malformed end tag");
    }
    ++m_pos;
    if (m_open.empty() || m_open.back() != m_name) {
        malformed("mismatched end tag");
    }
    m_open.pop_back();
    return Token::endElement;
}

KdbxXmlReader::Token KdbxXmlReader::startTag() {
    ++m_pos;
    m_name = readName();
    if (m_rootSeen && m_open.empty()) {
        malformed("more than one document element");
    }
    if (m_open.size() >= kMaxOpenElements) {
        malformed("nesting too deep");
    }
    m_attributeScratch.clear();
    for (;;) {
        const char* before = m_pos;
        skipSpace();
        if (m_pos == m_end) {
            malformed("truncated XML");
        }
        if (*m_pos == '>') {
            ++m_pos;
            break;
        }
        if (startsWith("/>")) {
            m_pos += 2;
            m_pendingEnd = true;
            break;
        }
        if (m_pos == before) {
            malformed("malformed start tag"); // attributes are parted by white space
        }
        Attribute a;
        a.name = readName();
        skipSpace();
        if (m_pos == m_end || *m_pos != '=') {
            malformed("malformed attribute");
        }
        ++m_pos;
        skipSpace();
        if (m_pos == m_end || (*m_pos != '"' && *m_pos != '\'')) {
            malformed("malformed attribute");
        }
        const char quote = *m_pos++;
        const auto* close = static_cast<const char*>(std::memchr(m_pos, quote, std::size_t(m_end - m_pos)));
        if (close == nullptr) {
            malformed("truncated XML");
        }
        const std::string_view value(m_pos, std::size_t(close - m_pos));
        m_pos = close + 1;
        if (value.find('<') != std::string_view::npos) {
            malformed("malformed attribute");
        }
        refuseNonXmlChars(value);
        for (const Attribute& other : m_attributes) {
            if (other.name == a.name) {
                malformed("attribute given twice");
            }
        }
        if (value.find_first_of("&\r\n\t") == std::string_view::npos) {
            a.value = value;
        } else {
            a.scratchOffset = m_attributeScratch.size();
            resolve(value, m_attributeScratch, true);
            a.scratchSize = m_attributeScratch.size() - a.scratchOffset;
        }
        m_attributes.push_back(a);
    }
    m_open.push_back(m_name);
    m_rootSeen = true;
    return Token::startElement;
}

} // namespace kelvory::kdbx
