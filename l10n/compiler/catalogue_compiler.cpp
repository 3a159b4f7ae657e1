// Build-time compiler of the text catalogue. It reads one table per language, checks the tables
// against each other and against ICU, and writes the C++ tables and accessors the app compiles
// in. Any fault is reported with file and line and fails the build, so a catalogue with a missing
// or extra key, a placeholder that differs between languages or a template ICU cannot parse
// never reaches the program.
//
// Usage: kelvory_l10n_compiler <texts dir> <output dir>
//
// Table format, one entry per line (blank lines and lines starting with "#" are ignored):
//   key = text
//   key(param, param) = template          (English only: the message's parameters, in order)
// In texts "\n" is a line break and "\\" a backslash. Message templates are ICU MessageFormat
// patterns. In the French table a plain space before ? ! : ; » and after « is compiled as a
// no-break space (also before %), so the table stays readable and the typography stays consistent.
#include <unicode/messagepattern.h>
#include <unicode/msgfmt.h>
#include <unicode/uclean.h>
#include <unicode/unistr.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The order fixes the positions in the tables vector and in the generated kTexts and kMessages
// arrays. The app indexes those by Language, so this list and that enum must agree.
const std::array<const char*, 6> kLanguages = {"de", "en", "es", "fr", "it", "pt"};
// Position of "en" in kLanguages; it must move with it.
constexpr int kEnglish = 1;
// Equals the size of MessageSpec::params in l10n/catalogue_tables.h, which receives the generated
// parameters.
constexpr size_t kMaxParams = 3;
// The no-break space as UTF-8: two bytes, which the offsets in frenchTypography count on.
const std::string kNbsp = "\xC2\xA0";

// kindName writes these names into the generated source, where they must be enumerators of the
// app's own ParamKind.
enum class ParamKind { Text, Integer, Count };

// The kind of a parameter follows from its name, the same rule for every message.
ParamKind kindOf(const std::string& name) {
    // "days" is a Count and may choose a plural form, "page" is an Integer and may not, and a name
    // in neither set is a Text. A new numeric parameter has to be listed here, otherwise its
    // accessor takes a QString.
    static const std::set<std::string> counts = {"count", "days"};
    static const std::set<std::string> integers = {"milliseconds", "percent",     "page",      "pageCount",
                                                   "entryCount",   "invalidRows", "duplicates"};
    if (counts.count(name)) {
        return ParamKind::Count;
    }
    if (integers.count(name)) {
        return ParamKind::Integer;
    }
    return ParamKind::Text;
}

const char* kindName(ParamKind k) {
    switch (k) {
    case ParamKind::Text:
        return "Text";
    case ParamKind::Integer:
        return "Integer";
    case ParamKind::Count:
        return "Count";
    }
    return "Text";
}

// One line of a table. The text is stored after unescaping and, for French, after the spacing
// rules; the line number is kept for error messages.
struct Entry {
    std::string key;
    bool hasSignature = false;
    std::vector<std::string> params;
    std::string text;
    int line = 0;
};

// The entries keep the order of the file, and index maps a key to its position among them.
struct Table {
    std::string language;
    std::string path;
    std::vector<Entry> entries;
    std::map<std::string, size_t> index;
};

// Checks count their faults here and carry on, so one run can report many of them. main looks at
// the total before it writes anything.
int g_errors = 0;

void fail(const std::string& where, const std::string& what) {
    std::cerr << where << ": error: " << what << "\n";
    ++g_errors;
}

std::string at(const Table& t, int line) {
    return t.path + ":" + std::to_string(line);
}

// Returns false for an unknown escape or a lone backslash at the end, leaving out half filled.
// Pairs are consumed together, so two backslashes followed by n give a backslash and the letter n,
// not a line break.
bool unescape(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (i + 1 >= in.size()) {
            return false;
        }
        char c = in[++i];
        if (c == 'n') {
            out += '\n';
        } else if (c == '\\') {
            out += '\\';
        } else {
            return false;
        }
    }
    return true;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // string is not replaced again. An empty search string would never end.
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
        s.replace(pos, from.size(), to);
    }
}

// French sets a no-break space before ? ! : ; % and inside guillemets. The table writes a plain
// space there; anything else (no space at all) is a typing slip and is reported.
void frenchTypography(std::string& s, const std::string& where) {
    // The last mark is the closing guillemet in UTF-8. This pass turns the space before each mark
    // into a no-break space; the loop further down then reports marks that had no space.
    for (const char* mark : {"?", "!", ":", ";", "%", "\xC2\xBB"}) {
        const std::string spaced = std::string(" ") + mark;
        for (size_t pos = 0; (pos = s.find(spaced, pos)) != std::string::npos;) {
            // "::" opens a number skeleton inside a template, not a French colon.
            if (mark[0] == ':' && s.compare(pos + 2, 1, ":") == 0) {
                // At this point pos is the space and the two colons follow it, so 3 steps over all
                // of " ::".
                pos += 3;
                continue;
            }
            s.replace(pos, 1, kNbsp);
            // One byte became two: the step of 3 passes the no-break space and the first byte of
            // the mark.
            pos += kNbsp.size() + 1;
        }
    }
    replaceAll(s, "\xC2\xAB ", "\xC2\xAB" + kNbsp);
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Punctuation ends a word; "control?device=1" or "a:b" inside an address does not.
        const bool endsWord = i + 1 == s.size() || s[i + 1] == ' ' || s[i + 1] == '\n' || s[i + 1] == '}';
        const bool needsSpace = endsWord && (c == '?' || c == '!' || c == ';' || c == ':');
        // The space has already been converted, so a correct mark has the two bytes of kNbsp
        // before it: "Non !" passes and "Non!" is reported. A mark at the start of the text or of
        // a line needs no space. Only the first slip in a text is reported.
        if (needsSpace && i > 0 && s[i - 1] != '\n' && !(i >= 2 && s.compare(i - 2, 2, kNbsp) == 0)) {
            fail(where, std::string("French text needs a space before \"") + c + "\"");
            return;
        }
    }
}

// Returns false only when the file cannot be opened. A faulty line is reported and reading goes
// on, so the table may come back incomplete, with the faults counted in g_errors.
bool readTable(const std::string& dir, const std::string& language, Table& table) {
    table.language = language;
    table.path = dir + "/" + language + ".txt";
    std::ifstream in(table.path, std::ios::binary);
    if (!in) {
        fail(table.path, "cannot read the table");
        return false;
    }
    // The key starts with a lower-case letter and has only letters and digits, since it becomes a
    // C++ name. Exactly one space stands on each side of the equals sign; further spaces belong to
    // the text. Group 3 is the parameter list and group 4 the text.
    static const std::regex lineRe(R"(^([a-z][A-Za-z0-9]*)(\(([A-Za-z, ]*)\))? = (.*)$)");
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Binary mode keeps the carriage return of a Windows line end, which would otherwise be
        // matched as part of the line.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::smatch m;
        if (!std::regex_match(line, m, lineRe)) {
            fail(at(table, number), "not an entry of the form \"key = text\"");
            continue;
        }
        Entry e;
        e.key = m[1];
        e.line = number;
        // True even for "key()", whose parameter list is empty; main reports that case.
        e.hasSignature = m[2].matched;
        if (e.hasSignature) {
            std::stringstream ps(m[3]);
            std::string p;
            // Splits at commas and trims spaces, so "count, name" gives two clean names. A blank
            // piece between two commas becomes an empty name, which main rejects.
            while (std::getline(ps, p, ',')) {
                p.erase(0, p.find_first_not_of(' '));
                p.erase(p.find_last_not_of(' ') + 1);
                e.params.push_back(p);
            }
        }
        if (!unescape(m[4], e.text)) {
            fail(at(table, number), "unknown escape (only \\n and \\\\ are allowed)");
            continue;
        }
        if (e.text.empty()) {
            fail(at(table, number), "empty text for \"" + e.key + "\"");
        }
        // Runs after unescape, so a line break is already a single character when the end of a
        // word is looked for.
        if (language == std::string("fr")) {
            frenchTypography(e.text, at(table, number));
        }
        // The first entry of a key stays; later ones are reported and dropped.
        if (table.index.count(e.key)) {
            fail(at(table, number), "duplicate key \"" + e.key + "\"");
            continue;
        }
        // The size before the push is the position the entry is about to take. The key is read
        // here, before the move empties the entry.
        table.index[e.key] = table.entries.size();
        table.entries.push_back(std::move(e));
    }
    return true;
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Literal text of one (sub-)message, nested arguments left out.
std::string literalTextOf(const icu::MessagePattern& mp, int msgStart) {
    // ICU describes a pattern as a flat list of parts, and literal text is whatever lies between
    // them. For "{# days}" the walk starts behind the brace, finds nothing before the # part and
    // then collects " days" up to the closing part.
    const icu::UnicodeString& p = mp.getPatternString();
    int msgLimit = mp.getLimitPartIndex(msgStart);
    std::string out;
    int prev = mp.getPart(msgStart).getLimit();
    for (int i = msgStart + 1; i <= msgLimit; ++i) {
        const icu::MessagePattern::Part& part = mp.getPart(i);
        out += utf8(icu::UnicodeString(p, prev, part.getIndex() - prev));
        prev = part.getLimit();
        if (part.getType() == UMSGPAT_PART_TYPE_ARG_START) {
            // Jumps to the end of the nested argument, so neither its name nor its forms count as
            // literal text.
            i = mp.getLimitPartIndex(i);
            prev = mp.getPart(i).getLimit();
        }
    }
    return out;
}

// Checks one template against its message's parameters; returns the argument names it uses.
void checkTemplate(const Table& t, const Entry& e, const Entry& reference) {
    // The reference is the English entry of the same key, whose parameters bind every language.
    // Findings go to fail(); nothing is returned.
    const std::string where = at(t, e.line);
    icu::UnicodeString pattern = icu::UnicodeString::fromUTF8(e.text);
    UParseError pe{};
    UErrorCode status = U_ZERO_ERROR;
    // Constructed only for its status: this shows that ICU accepts the template in the table's
    // language. The structure is examined through MessagePattern below.
    icu::MessageFormat format(pattern, icu::Locale(t.language.c_str()), pe, status);
    if (U_FAILURE(status)) {
        fail(where, "\"" + e.key + "\" does not parse as a message (" + u_errorName(status) + " at offset " +
                        std::to_string(pe.offset) + ")");
        return;
    }
    status = U_ZERO_ERROR;
    icu::MessagePattern mp(pattern, &pe, status);
    if (U_FAILURE(status)) {
        fail(where, "\"" + e.key + "\" does not parse as a message pattern");
        return;
    }
    std::set<std::string> used;
    // The list is flat, so this walk also reaches arguments nested inside plural forms, and they
    // are checked and counted as used like outer ones.
    for (int i = 0; i < mp.countParts(); ++i) {
        const icu::MessagePattern::Part& part = mp.getPart(i);
        if (part.getType() == UMSGPAT_PART_TYPE_ARG_NUMBER) {
            fail(where, "\"" + e.key + "\" uses a numbered argument; name it after the parameter");
            continue;
        }
        if (part.getType() != UMSGPAT_PART_TYPE_ARG_START) {
            continue;
        }
        // The part right after an argument's start holds its name or number.
        std::string name = utf8(mp.getSubstring(mp.getPart(i + 1)));
        used.insert(name);
        bool known = false;
        for (const auto& p : reference.params) {
            known = known || p == name;
        }
        if (!known) {
            fail(where, "\"" + e.key + "\" uses \"{" + name + "}\", which is not a parameter of the message");
            continue;
        }
        ParamKind kind = kindOf(name);
        // A plain "{name}" is allowed for each kind of parameter; the other types are limited by
        // the kind.
        switch (part.getArgType()) {
        case UMSGPAT_ARG_TYPE_NONE:
            break;
        case UMSGPAT_ARG_TYPE_SIMPLE: {
            std::string type = utf8(mp.getSubstring(mp.getPart(i + 2)));
            // The part after the type is a style only when one was written; for "{page, number}"
            // it is already the end of the argument. The empty style then fails the test below.
            std::string style = mp.getPartType(i + 3) == UMSGPAT_PART_TYPE_ARG_STYLE
                                    ? utf8(mp.getSubstring(mp.getPart(i + 3)))
                                    : "";
            style.erase(0, style.find_first_not_of(' '));
            if (type != "number" || style != "::compact-short" || kind == ParamKind::Text) {
                fail(where, "\"" + e.key + "\": only \"{" + name +
                                ", number, ::compact-short}\" is supported as a formatted argument");
            }
            break;
        }
        case UMSGPAT_ARG_TYPE_PLURAL: {
            // Restricting plurals to counts ties the names listed in kindOf to the templates:
            // "{page, plural, ...}" is reported because page is an Integer.
            if (kind != ParamKind::Count) {
                fail(where, "\"" + e.key + "\": \"" + name + "\" is not a count and cannot choose a form");
            }
            if (mp.getPluralOffset(i) != 0) {
                fail(where, "\"" + e.key + "\": plural offsets are not supported");
            }
            int limit = mp.getLimitPartIndex(i);
            bool hasOther = false;
            for (int j = i + 2; j < limit; ++j) {
                const icu::MessagePattern::Part& sel = mp.getPart(j);
                if (sel.getType() != UMSGPAT_PART_TYPE_ARG_SELECTOR) {
                    continue;
                }
                std::string selector = utf8(mp.getSubstring(sel));
                int msgStart = j + 1;
                // An explicit form such as "=0" has an extra part with its numeric value between
                // the selector and the message; "one" and "other" do not.
                if (mp.getPartType(msgStart) == UMSGPAT_PART_TYPE_ARG_INT ||
                    mp.getPartType(msgStart) == UMSGPAT_PART_TYPE_ARG_DOUBLE) {
                    ++msgStart;
                }
                if (selector == "other") {
                    hasOther = true;
                }
                if (selector != "one" && selector != "other" && selector != "=0") {
                    fail(where,
                         "\"" + e.key + "\": only the forms one, other and =0 are used, not " + selector);
                }
                // French and Portuguese put 0 into "one": a form must show the real count, never a
                // literal number.
                if (selector[0] != '=') {
                    std::string literal = literalTextOf(mp, msgStart);
                    for (char c : literal) {
                        if (std::isdigit(static_cast<unsigned char>(c))) {
                            fail(where, "\"" + e.key + "\": the form \"" + selector +
                                            "\" holds a literal number; use # or {" + name + "}");
                            break;
                        }
                    }
                }
                // Continues at the end of this form's message, so the next step lands on the
                // following selector. Selectors of a nested plural are skipped here and handled
                // when the outer loop reaches that argument.
                j = mp.getLimitPartIndex(msgStart);
            }
            if (!hasOther) {
                fail(where, "\"" + e.key + "\": a plural needs an \"other\" form");
            }
            break;
        }
        default:
            // Covers the remaining ICU types, such as select and selectordinal.
            fail(where, "\"" + e.key + "\": only plain arguments, plurals and compact numbers are supported");
        }
    }
    std::set<std::string> expected(reference.params.begin(), reference.params.end());
    // Sets are compared, so order and repetition do not matter. With the parameters count and
    // name, a template that uses only "{count}" is reported, and a translation therefore cannot
    // silently drop a value.
    if (used != expected) {
        std::string list;
        for (const auto& p : expected) {
            list += " {" + p + "}";
        }
        fail(where, "\"" + e.key + "\" must use exactly the placeholders" + list);
    }
}

// Also holds Qt's keyword macros, such as emit and slots, which would break the generated
// accessors just as C++ keywords would.
const std::set<std::string> kCppKeywords = {
    "alignas",  "alignof", "and",      "asm",       "auto",     "bool",     "break",     "case",   "catch",
    "char",     "class",   "concept",  "const",     "continue", "default",  "delete",    "do",     "double",
    "else",     "enum",    "explicit", "export",    "extern",   "false",    "float",     "for",    "friend",
    "goto",     "if",      "inline",   "int",       "long",     "mutable",  "namespace", "new",    "not",
    "operator", "or",      "private",  "protected", "public",   "register", "requires",  "return", "short",
    "signed",   "sizeof",  "static",   "struct",    "switch",   "template", "this",      "throw",  "true",
    "try",      "typedef", "typename", "union",     "unsigned", "using",    "virtual",   "void",   "volatile",
    "while",    "emit",    "signals",  "slots",     "foreach",  "forever",  "xor"};

// The key "continue" becomes continue_ in code. The enums, accessors and definitions all get their
// names here and so stay in step, while name strings in the tables keep the plain key.
std::string identifier(const std::string& key) {
    return kCppKeywords.count(key) ? key + "_" : key;
}

// Forms a UTF-16 literal. Bytes beyond ASCII are copied as they are, so the generated source is
// UTF-8 and has to be compiled as such.
std::string literal(const std::string& s) {
    std::string out = "u\"";
    for (char c : s) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// An equal file is left untouched and keeps its time stamp, so a build does not recompile
// everything that includes it. Returns false when the file cannot be opened or the write puts the
// stream in a failed state.
bool writeIfChanged(const std::string& path, const std::string& content) {
    std::ifstream old(path, std::ios::binary);
    if (old) {
        std::stringstream buf;
        buf << old.rdbuf();
        if (buf.str() == content) {
            return true;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

// A complete comment line with its own line break, so it can stand at the top of any generated
// file.
const char* kHeader =
    "// Generated by kelvory_l10n_compiler from l10n/texts; edit the tables, not this file.\n";

} // namespace

// Runs in stages: read all tables, check the English signatures, compare the languages, then
// generate. Exit code 2 means wrong usage, 1 faults in the tables or a failed write, and 0
// success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kelvory_l10n_compiler <texts dir> <output dir>\n";
        return 2;
    }
    const std::string textsDir = argv[1];
    const std::string outDir = argv[2];

    // Sized once and never resized, so the reference to the English table stays valid and
    // comparing addresses below identifies it reliably.
    std::vector<Table> tables(kLanguages.size());
    for (size_t l = 0; l < kLanguages.size(); ++l) {
        // The result can be ignored because a failure is already counted; the other tables are
        // still read and checked.
        readTable(textsDir, kLanguages[l], tables[l]);
    }
    const Table& en = tables[kEnglish];

    for (const Entry& e : en.entries) {
        std::set<std::string> seen;
        if (e.params.size() > kMaxParams) {
            fail(at(en, e.line), "\"" + e.key + "\" has more than 3 parameters");
        }
        for (const auto& p : e.params) {
            // insert reports false for a name already seen, so "(page, page)" is caught as well as
            // an empty name.
            if (!seen.insert(p).second || p.empty()) {
                fail(at(en, e.line), "\"" + e.key + "\" repeats or leaves out a parameter name");
            }
        }
        if (e.hasSignature && e.params.empty()) {
            fail(at(en, e.line), "\"" + e.key + "\" is written as a message but has no parameters");
        }
    }

    // The comparison runs both ways: first keys that English lacks, then English keys that the
    // table lacks. English passes through the first part too, so its own templates are checked.
    for (const Table& t : tables) {
        for (const Entry& e : t.entries) {
            auto ref = en.index.find(e.key);
            if (ref == en.index.end()) {
                fail(at(t, e.line), "extra key \"" + e.key + "\" (not in the English table)");
                continue;
            }
            const Entry& reference = en.entries[ref->second];
            if (&t != &en && e.hasSignature) {
                fail(at(t, e.line), "parameters are declared in the English table only");
            }
            // Only messages are parsed by ICU. Braces in a plain text are ordinary characters,
            // since the app returns it unformatted.
            if (reference.hasSignature) {
                checkTemplate(t, e, reference);
            }
        }
        if (&t == &en) {
            continue;
        }
        for (const Entry& e : en.entries) {
            if (!t.index.count(e.key)) {
                fail(t.path, "missing key \"" + e.key + "\"");
            }
        }
    }
    // Frees ICU's global data, so it comes after the last ICU object is gone; the generation below
    // works on standard strings only.
    u_cleanup();
    // Nothing is written while there are faults. The generation relies on this: index.at() finds
    // each English key in every table only because missing keys end the run here.
    if (g_errors > 0) {
        std::cerr << "text catalogue: " << g_errors << " error(s)\n";
        return 1;
    }

    // The order of the English table decides the enum values and the array positions. All
    // generated lists are built from these two vectors, so a TextKey or MessageKey always matches
    // its place in the arrays.
    std::vector<const Entry*> texts;
    std::vector<const Entry*> messages;
    for (const Entry& e : en.entries) {
        (e.hasSignature ? messages : texts).push_back(&e);
    }

    std::ostringstream keys;
    keys << "#pragma once\n" << kHeader << "\n#include <cstdint>\n\nnamespace kelvory {\n\n";
    keys << "enum class TextKey : std::uint16_t {\n";
    for (const Entry* e : texts) {
        keys << "    " << identifier(e->key) << ",\n";
    }
    keys << "};\ninline constexpr int kTextKeyCount = " << texts.size() << ";\n\n";
    keys << "enum class MessageKey : std::uint16_t {\n";
    for (const Entry* e : messages) {
        keys << "    " << identifier(e->key) << ",\n";
    }
    keys << "};\ninline constexpr int kMessageKeyCount = " << messages.size()
         << ";\n\n} // namespace kelvory\n";

    std::ostringstream accessors;
    accessors << kHeader;
    // This output is included inside the class body: plain texts get inline accessors, messages
    // only declarations, whose definitions go into the tables' source.
    for (const Entry* e : texts) {
        accessors << "QString " << identifier(e->key)
                  << "() const { return text(TextKey::" << identifier(e->key) << "); }\n";
    }
    // Shared by declaration and definition so that they cannot differ. The parameters (name,
    // count) give "const QString& name, qint64 count".
    auto signature = [](const Entry& e) {
        std::string s;
        for (size_t i = 0; i < e.params.size(); ++i) {
            s += i ? ", " : "";
            s += kindOf(e.params[i]) == ParamKind::Text ? "const QString& " : "qint64 ";
            s += e.params[i];
        }
        return s;
    };
    for (const Entry* e : messages) {
        accessors << "QString " << identifier(e->key) << "(" << signature(*e) << ") const;\n";
    }

    // Pairs each plain key with a pointer to its accessor, written as initialiser rows for an
    // array that includes the list.
    std::ostringstream list;
    list << kHeader;
    for (const Entry* e : texts) {
        list << "{\"" << e->key << "\", &AppLocalizations::" << identifier(e->key) << "},\n";
    }

    std::ostringstream cpp;
    cpp << kHeader << "#include \"l10n/app_localizations.h\"\n#include \"l10n/catalogue_tables.h\"\n\n";
    cpp << "namespace kelvory {\nnamespace l10n {\nnamespace {\n\n";
    for (const Table& t : tables) {
        cpp << "constexpr QStringView kTexts_" << t.language << "[] = {\n";
        for (const Entry* e : texts) {
            // Walks the English order and looks the key up in each table, so translators may sort
            // their lines differently.
            cpp << "    " << literal(t.entries[t.index.at(e->key)].text) << ",\n";
        }
        cpp << "};\n\nconstexpr QStringView kMessages_" << t.language << "[] = {\n";
        for (const Entry* e : messages) {
            cpp << "    " << literal(t.entries[t.index.at(e->key)].text) << ",\n";
        }
        cpp << "};\n\n";
    }
    cpp << "} // namespace\n\n";
    cpp << "const QStringView* const kTexts[kLanguageCount] = {";
    // Follows kLanguages, and so the order by which the app indexes with Language.
    for (const char* l : kLanguages) {
        cpp << "kTexts_" << l << ", ";
    }
    cpp << "};\nconst QStringView* const kMessages[kLanguageCount] = {";
    for (const char* l : kLanguages) {
        cpp << "kMessages_" << l << ", ";
    }
    cpp << "};\n\nconst char* const kTextKeyNames[kTextKeyCount] = {\n";
    for (const Entry* e : texts) {
        cpp << "    \"" << e->key << "\",\n";
    }
    cpp << "};\n\nconst MessageSpec kMessageSpecs[kMessageKeyCount] = {\n";
    for (const Entry* e : messages) {
        // A message with the single parameter count gives 1 and one {name, kind} pair. Unused
        // places in the params array take the defaults of MessageParam.
        cpp << "    {\"" << e->key << "\", " << e->params.size() << ", {";
        for (const auto& p : e->params) {
            cpp << "{u\"" << p << "\", ParamKind::" << kindName(kindOf(p)) << "}, ";
        }
        cpp << "}},\n";
    }
    cpp << "};\n\n} // namespace l10n\n\n";
    // Each definition wraps its parameters in MessageArg in the declared order, the same order as
    // the pairs in kMessageSpecs.
    for (const Entry* e : messages) {
        cpp << "QString AppLocalizations::" << identifier(e->key) << "(" << signature(*e)
            << ") const {\n    return message(MessageKey::" << identifier(e->key) << ", {";
        for (size_t i = 0; i < e->params.size(); ++i) {
            cpp << (i ? ", " : "") << "MessageArg(" << e->params[i] << ")";
        }
        cpp << "});\n}\n";
    }
    cpp << "\n} // namespace kelvory\n";

    // The && stops at the first failed write, so files written before it stay in place while the
    // program still ends with 1.
    bool ok = writeIfChanged(outDir + "/catalogue_keys.h", keys.str()) &&
              writeIfChanged(outDir + "/app_localizations_accessors.inc", accessors.str()) &&
              writeIfChanged(outDir + "/catalogue_text_accessors.inc", list.str()) &&
              writeIfChanged(outDir + "/catalogue_tables.cpp", cpp.str());
    if (!ok) {
        std::cerr << "text catalogue: cannot write to " << outDir << "\n";
        return 1;
    }
    return 0;
}
