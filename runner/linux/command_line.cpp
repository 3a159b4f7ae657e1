/*
 * Converts command-line arguments from the locale's encoding to UTF-8. Text that is declared as
 * UTF-8, or whose encoding is unnamed or unknown to iconv, is validated and passed on unchanged;
 * the rest goes through iconv. Both paths give an empty string on failure, so the argument list
 * keeps its length.
 */
#include "runner/linux/command_line.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

namespace kelvory::runner {

namespace {

bool isUtf8Codeset(const char* codeset) {
    return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        int length = 0;
        unsigned int cp = 0;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07u;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (end - p < length) {
            return false;
        }
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0u) != 0x80u) {
                return false;
            }
            cp = (cp << 6) | (p[i] & 0x3Fu);
        }
        // The lead byte alone does not rule out every bad form: E0 80 80 decodes to 0, which is
        // below 0x800 and so overlong, and ED A0 80 decodes to the surrogate D800.
        if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        p += length;
    }
    return true;
}

} // namespace

std::string argumentToUtf8(const char* argument, const char* codeset) {
    if (!argument) {
        return {};
    }
    std::string in(argument);
    if (isUtf8Codeset(codeset) || !codeset || !*codeset) {
        return isValidUtf8(in) ? in : std::string{};
    }
    iconv_t cd = iconv_open("UTF-8", codeset);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return isValidUtf8(in) ? in : std::string{};
    }
    // Four output bytes for each input byte, plus four. If that were too little, iconv would
    // report an error and the result would be empty, not cut short.
    std::string out(in.size() * 4 + 4, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (result == static_cast<size_t>(-1) || inLeft != 0) {
        return {};
    }
    // iconv lowers outLeft as it writes, so the difference is the length produced.
    out.resize(out.size() - outLeft);
    return out;
}

std::vector<std::string> collectCommandLineArgs(int argc, char** argv, const char* codeset) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(argumentToUtf8(argv[i], codeset));
    }
    return args;
}

} // namespace kelvory::runner
