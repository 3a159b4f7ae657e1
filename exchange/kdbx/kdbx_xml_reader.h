#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvory::kdbx {

// The XML of a KeePass database as a stream of tokens, read straight from its UTF-8 bytes,
// which stay where they are (the plain database is made no larger copy of): elements with
// their attributes, and text with its character references, the five predefined entities
// and CDATA sections resolved and its line ends made "\n" (inside CDATA sections too);
// comments, processing instructions and the byte-order mark are passed over. What the format
// never holds and a hostile file might (a DTD, and with it any other entity) is refused, and
// so is whatever is not well-formed: tags that do not match, an attribute given twice, a
// document cut short, text or a second element beside the document element, "]]>" in text
// outside a CDATA section, and raw characters XML does not allow (controls other than tab and
// line ends, U+FFFE, U+FFFF) in text and attribute values. Failures throw KdbxError
// kdbx_corrupt.
class KdbxXmlReader {
public:
    enum class Token { startElement, endElement, text, endDocument };

    KdbxXmlReader(const char* data, std::size_t size);
    ~KdbxXmlReader();
    KdbxXmlReader(const KdbxXmlReader&) = delete;
    KdbxXmlReader& operator=(const KdbxXmlReader&) = delete;

    Token next();
    // The name of the element the current token starts or ends.
    std::string_view name() const { return m_name; }
    // An attribute of the element just started, resolved; none when it has none of the name.
    std::optional<std::string_view> attribute(std::string_view name) const;
    // The current text token, resolved; valid until the next call of next().
    std::string_view text() const { return m_text; }

private:
    struct Attribute {
        std::string_view name;
        // In the document when it needed no resolving; else scratchSize bytes at
        // scratchOffset in m_attributeScratch, which may move while further ones are resolved.
        std::string_view value;
        std::size_t scratchOffset = std::string_view::npos;
        std::size_t scratchSize = 0;
    };

    Token startTag();
    Token endTag();
    std::string_view readName();
    void skipSpace();
    bool startsWith(std::string_view prefix) const;
    // Past the next occurrence of marker; what lay before it.
    std::string_view until(std::string_view marker, const char* what);
    // The run resolved into out (references, line ends; in an attribute value also white
    // space to spaces).
    void resolve(std::string_view run, std::string& out, bool attribute);

    const char* m_pos;
    const char* m_end;
    std::vector<std::string_view> m_open;
    bool m_rootSeen = false;
    bool m_pendingEnd = false; // the element just started closed itself ("<a/>")
    std::string_view m_name;
    std::string_view m_text;
    std::vector<Attribute> m_attributes;
    std::string m_textScratch;
    std::string m_attributeScratch;
};

} // namespace kelvory::kdbx
