/*
 * Renders ICU message templates by parsing them into a flat list of parts and walking that list.
 * The walk copies literal text between parts and hands each argument to a formatter; a plural
 * picks one form and walks it the same way, so forms may hold further arguments. The plural rules
 * and number formatters it consults sit in one table per language, shared by all calls.
 */
#include "l10n/message_format.h"

#include <unicode/messagepattern.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>

#include <array>

namespace kelvory::l10n {
namespace {

using Part = icu::MessagePattern::Part;

icu::Locale icuLocale(Language language) {
    return icu::Locale(languageCode(language).toLatin1().constData());
}

// Plural rules and compact formatters are built once per language: building them costs far
// more than a message does.
struct LanguageFormatters {
    std::unique_ptr<icu::PluralRules> pluralRules;
    std::optional<icu::number::LocalizedNumberFormatter> compact;
};

// The table is built on the first call, which C++ makes thread-safe for a local static, and is
// only read afterwards. It is indexed by the enum's value, so the languages must run from 0 to
// kLanguageCount - 1 without gaps.
const LanguageFormatters& formattersFor(Language language) {
    static const std::array<LanguageFormatters, kLanguageCount> all = [] {
        std::array<LanguageFormatters, kLanguageCount> built;
        for (int i = 0; i < kLanguageCount; ++i) {
            icu::Locale locale = icuLocale(static_cast<Language>(i));
            UErrorCode status = U_ZERO_ERROR;
            built[i].pluralRules.reset(icu::PluralRules::forLocale(locale, status));
            // Without rules chooseForm keeps the category "other", so plurals still render.
            if (U_FAILURE(status)) {
                built[i].pluralRules.reset();
            }
            built[i].compact = icu::number::NumberFormatter::withLocale(locale).notation(
                icu::number::Notation::compactShort());
        }
        return built;
    }();
    return all[static_cast<int>(language)];
}

// Both string types hold UTF-16, so the units are copied as they are; the length is passed because
// getBuffer() need not end in a null.
QString toQString(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

icu::UnicodeString toIcu(const QString& s) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()), static_cast<int32_t>(s.size()));
}

icu::UnicodeString digits(qint64 value) {
    return toIcu(QString::number(value));
}

icu::UnicodeString compactForm(Language language, qint64 value) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString s = formattersFor(language).compact->formatInt(value, status).toString(status);
    // The compact formatter sets warnings on success; only a real failure falls back.
    return U_FAILURE(status) ? digits(value) : s;
}

// Holds references and a span only, so it must not outlive the formatMessage call that makes it.
struct Renderer {
    Language language;
    const icu::MessagePattern& pattern;
    const MessageSpec& spec;
    std::span<const MessageArg> args;

    // The name's index in the spec is the index in args. The loop stops at the shorter of the two,
    // so a parameter without an argument gives null.
    const MessageArg* argument(const icu::UnicodeString& name) const {
        for (int i = 0; i < spec.paramCount && i < static_cast<int>(args.size()); ++i) {
            if (name == icu::UnicodeString(spec.params[i].name)) {
                return &args[i];
            }
        }
        return nullptr;
    }

    // A missing argument or one that holds text counts as 0.
    static qint64 number(const MessageArg* arg) {
        const qint64* n = arg ? std::get_if<qint64>(arg) : nullptr;
        return n ? *n : 0;
    }

    // The message part where the chosen form of the plural at argStart begins.
    int chooseForm(int argStart, qint64 count) const {
        int limit = pattern.getLimitPartIndex(argStart);
        icu::UnicodeString category("other");
        if (const auto& rules = formattersFor(language).pluralRules) {
            category = rules->select(static_cast<double>(count));
        }
        int keywordForm = -1;
        int otherForm = -1;
        for (int i = argStart + 1; i < limit; ++i) {
            if (pattern.getPartType(i) != UMSGPAT_PART_TYPE_ARG_SELECTOR) {
                continue;
            }
            const Part& selector = pattern.getPart(i);
            int form = i + 1;
            bool explicitValue = pattern.getPartType(form) == UMSGPAT_PART_TYPE_ARG_INT ||
                                 pattern.getPartType(form) == UMSGPAT_PART_TYPE_ARG_DOUBLE;
            // An explicit selector such as "=0" has its number as a part of its own, so the form's
            // message starts one part later than after a keyword.
            if (explicitValue) {
                double value = pattern.getNumericValue(pattern.getPart(form));
                ++form;
                // Returns even when a keyword form was already noted, so "=1" wins over "one"
                // wherever it stands in the template.
                if (value == static_cast<double>(count)) {
                    return form;
                }
            } else if (keywordForm < 0 && pattern.partSubstringMatches(selector, category)) {
                keywordForm = form;
            } else if (otherForm < 0 && pattern.partSubstringMatches(selector, icu::UnicodeString("other"))) {
                otherForm = form;
            }
            // Jumps to the end of this form; otherwise the selectors of a plural nested inside it
            // would be taken for this plural's own.
            i = pattern.getLimitPartIndex(form);
        }
        return keywordForm >= 0 ? keywordForm : otherForm;
    }

    void appendArgument(int argStart, icu::UnicodeString& out) const {
        // The part right after an argument's start is its name.
        const icu::UnicodeString name = pattern.getSubstring(pattern.getPart(argStart + 1));
        const MessageArg* arg = argument(name);
        switch (pattern.getPart(argStart).getArgType()) {
        case UMSGPAT_ARG_TYPE_SIMPLE: // "number, ::compact-short", the only style the tables use
            out.append(compactForm(language, number(arg)));
            break;
        case UMSGPAT_ARG_TYPE_PLURAL: {
            int form = chooseForm(argStart, number(arg));
            // The form is rendered with this plural's count, which is what "#" inside it prints.
            if (form >= 0) {
                appendMessage(form, number(arg), out);
            }
            break;
        }
        default:
            if (const QString* text = arg ? std::get_if<QString>(arg) : nullptr) {
                out.append(toIcu(*text));
            } else {
                // A plain argument that is missing prints as "0", since number() reads null as 0.
                out.append(digits(number(arg)));
            }
        }
    }

    // prev marks the end of the template text already dealt with. In "Hi {name}!" the argument
    // starts at 3, so "Hi " is copied; prev then moves to 9, behind the brace, and the closing
    // part at 10 copies "!".
    void appendMessage(int msgStart, qint64 pluralNumber, icu::UnicodeString& out) const {
        const icu::UnicodeString& text = pattern.getPatternString();
        int prev = pattern.getPart(msgStart).getLimit();
        for (int i = msgStart + 1;; ++i) {
            const Part& part = pattern.getPart(i);
            UMessagePatternPartType type = part.getType();
            out.append(text, prev, part.getIndex() - prev);
            if (type == UMSGPAT_PART_TYPE_MSG_LIMIT) {
                return;
            }
            // Moving past the part also drops syntax that no branch below handles, such as a
            // quoting apostrophe.
            prev = part.getLimit();
            if (type == UMSGPAT_PART_TYPE_REPLACE_NUMBER) {
                out.append(digits(pluralNumber));
            } else if (type == UMSGPAT_PART_TYPE_INSERT_CHAR) {
                out.append(static_cast<UChar>(part.getValue()));
            } else if (type == UMSGPAT_PART_TYPE_ARG_START) {
                appendArgument(i, out);
                // The argument's inner parts were consumed by appendArgument, so the walk resumes
                // behind its closing brace.
                i = pattern.getLimitPartIndex(i);
                prev = pattern.getPart(i).getLimit();
            }
        }
    }
};

} // namespace

QString formatMessage(Language language, QStringView pattern, const MessageSpec& spec,
                      std::span<const MessageArg> args) {
    // Read-only alias of the compiled template: nothing is copied.
    const icu::UnicodeString source(false, pattern.utf16(), static_cast<int32_t>(pattern.size()));
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    icu::MessagePattern parsed(source, &parseError, status);
    if (U_FAILURE(status)) {
        return pattern.toString();
    }
    icu::UnicodeString out;
    // Part 0 opens the whole message. The 0 for the plural number is never printed, because ICU
    // treats "#" outside a plural as literal text.
    Renderer{language, parsed, spec, args}.appendMessage(0, 0, out);
    return toQString(out);
}

QString compactNumber(Language language, qint64 value) {
    return toQString(compactForm(language, value));
}

} // namespace kelvory::l10n
