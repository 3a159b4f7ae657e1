#include "session/sync/sync_response.h"

#include "platform/app_error.h"
#include "platform/bounded_json.h"
#include "platform/in_parts.h"
#include "session/sync/sync_json_values.h"
#include "session/sync/sync_records.h"

#include <simdjson.h>

#include <exception>
#include <string>
#include <vector>

namespace kelvory {

namespace {

using namespace sync_json;

// The text with the padding simdjson reads past its end: the caller's own bytes when its
// buffer has room to spare (a reply read for this purpose), else a padded copy.
class PaddedInput {
public:
    // `readable`: how many bytes from text.data() on may be read (at least the text's size).
    explicit PaddedInput(std::string_view text, std::size_t readable = 0) {
        if (text.size() > JsonLimits{}.maxBytes) {
            throw AppError(QStringLiteral("json_too_large"));
        }
        // A byte-order mark before the document is no part of it.
        if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            text.remove_prefix(3);
            m_skipped = 3;
            readable = readable >= 3 ? readable - 3 : 0;
        }
        // A large reply's copy costs as much as reading it: its own buffer serves when it has
        // the room.
        if (readable >= text.size() + simdjson::SIMDJSON_PADDING) {
            m_data = text.data();
            m_view = simdjson::padded_string_view(text.data(), text.size(), readable);
            return;
        }
        m_copy = simdjson::padded_string(text);
        m_data = m_copy.data();
        m_view = simdjson::padded_string_view(m_copy.data(), m_copy.size(),
                                              m_copy.size() + simdjson::SIMDJSON_PADDING);
    }
    simdjson::padded_string_view view() const { return m_view; }
    const char* data() const { return m_data; }
    // Bytes of the caller's text before data().
    std::size_t skipped() const { return m_skipped; }

private:
    std::size_t m_skipped = 0;
    const char* m_data = nullptr;
    simdjson::padded_string m_copy;
    simdjson::padded_string_view m_view;
};

[[noreturn]] void rethrowJson(const simdjson::simdjson_error& e) {
    if (e.error() == simdjson::DEPTH_ERROR) {
        throw AppError(QStringLiteral("json_too_deep"));
    }
    if (e.error() == simdjson::CAPACITY) {
        throw AppError(QStringLiteral("json_too_large"));
    }
    invalid(simdjson::error_message(e.error()));
}

void sizeParser(od::parser& parser) {
    if (parser.allocate(simdjson::SIMDJSON_PADDING, kMaxDepth) != simdjson::SUCCESS) {
        throw AppError(QStringLiteral("json_invalid"), QStringLiteral("the JSON reader has no memory"));
    }
}

// The parser of the ciphers, each read from its own text while the reply's walk is under
// way. Kept per thread: it grows only to the largest cipher.
od::parser& cipherParser() {
    thread_local od::parser parser(JsonLimits{}.maxBytes);
    thread_local bool sized = false;
    if (!sized) {
        sizeParser(parser);
        sized = true;
    }
    return parser;
}

template <typename F> auto readRoot(simdjson::padded_string_view input, od::parser& parser, F read) {
    try {
        od::document doc = parser.iterate(input);
        // On-Demand stops reading at the end of the root value: what follows it is looked
        // at first, then the document is read from its start again.
        const od::json_type root = doc.type();
        if (root == od::json_type::object || root == od::json_type::array) {
            const std::string_view whole = doc.raw_json();
            const std::string_view all(input.data(), input.length());
            const std::size_t after = static_cast<std::size_t>(whole.data() - all.data()) + whole.size();
            if (all.find_first_not_of(" \t\r\n", after) != std::string_view::npos) {
                invalid("trailing content");
            }
            doc.rewind();
        }
        return read(doc);
    } catch (const simdjson::simdjson_error& e) {
        rethrowJson(e);
    }
}

// As readRoot, for a read that walks the whole root value: whether anything follows the root
// is asked where the walk ended, not in a pass of its own over every token first (a large
// reply's took milliseconds). A read that fails, or one that leaves anything after the root, is
// read again as readRoot reads it, so the same fault wins as before.
template <typename F> auto readWalkedRoot(simdjson::padded_string_view input, od::parser& parser, F read) {
    try {
        od::document doc = parser.iterate(input);
        auto out = read(doc);
        if (doc.current_location().error() == simdjson::OUT_OF_BOUNDS) {
            return out; // the walk ended at the last token
        }
    } catch (...) {
        // judged below
    }
    return readRoot(input, parser, read);
}

// One cipher's object text, inside a padded buffer that runs on to `end`.
SyncCipher cipherAt(const char* begin, std::size_t length, const char* end) {
    const simdjson::padded_string_view input(begin, length, static_cast<std::size_t>(end - begin));
    return readRoot(input, cipherParser(), [](od::document& doc) {
        od::object o = doc.get_object();
        return readCipher(o);
    });
}

// What failed in a list: a failure that makes the reply no JSON for us wins wherever it is
// (read one by one, the elements after a wrong kind are still read through); else the first
// wrong kind.
struct ReadFailure {
    std::exception_ptr error;
};

bool isTypeError(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const AppError& failure) {
        return failure.code() == QLatin1String("sync_type_error");
    } catch (...) {
        return false;
    }
}

// Below this many objects per thread a list is read on the calling thread alone.
constexpr std::size_t kCiphersPerThread = 256;

// Reads the cipher objects found by the reply's walk, a contiguous share per core, and hands
// each record to `take` (from several threads at once, each index once).
template <typename Take>
ReadFailure readCiphers(const std::vector<std::string_view>& raws, const char* end, Take take) {
    const std::size_t count = raws.size();
    const std::size_t threads = partsFor(count, kCiphersPerThread);
    struct Share {
        std::exception_ptr wrongKind; // the first
        std::exception_ptr broken;    // the first; the share stops there
    };
    std::vector<Share> shares(threads);
    const std::vector<std::size_t> bounds = partBounds(count, threads);
    // A cipher's depth counts from where the walk found it.
    const std::size_t depth = t_depth;
    const auto read = [&](std::size_t t) {
        const std::size_t savedDepth = t_depth;
        t_depth = depth;
        for (std::size_t i = bounds[t]; i < bounds[t + 1]; ++i) {
            try {
                take(i, cipherAt(raws[i].data(), raws[i].size(), end));
            } catch (...) {
                std::exception_ptr e = std::current_exception();
                if (!isTypeError(e)) {
                    shares[t].broken = std::move(e);
                    break;
                }
                if (!shares[t].wrongKind) {
                    shares[t].wrongKind = std::move(e);
                }
            }
        }
        t_depth = savedDepth;
    };
    inParts(threads, read);
    // The shares are in list order.
    for (const Share& share : shares) {
        if (share.broken) {
            return {share.broken};
        }
    }
    for (const Share& share : shares) {
        if (share.wrongKind) {
            return {share.wrongKind};
        }
    }
    return {};
}

// Where a reply's read stands: what each spelling of its records held so far, and its keys in
// the order they came (a reply without profile names them).
struct ReplyParts {
    Pair<SyncProfile> profile;
    Pair<QList<SyncFolder>> folders;
    Pair<QList<SyncCollection>> collections;
    // The cipher list: "Ciphers" unless it is absent or null, else "ciphers"; the records and
    // the spans always come from the same one.
    struct CipherList {
        Slot<QList<SyncCipher>> records;
        std::vector<TextSpan> spans;
    };
    CipherList upper, lower;
    QStringList keys;
};

// The texts of a cipher list's objects, found by the walk alone (they are read after it, in
// parallel). As read one by one, the list ends at its first element that is not an object:
// `error` then says so, and the elements after it are read through.
std::vector<std::string_view> cipherObjects(od::value& v, const QString& name,
                                            std::optional<QString>& error) {
    std::vector<std::string_view> raws;
    for (auto element : v.get_array()) {
        od::value e = element.value();
        if (error || isNull(e) || e.type().value() != od::json_type::object) {
            skip(e);
            error = error.value_or(QStringLiteral("%1: expected a list of objects").arg(name));
            continue;
        }
        od::object cipher = e.get_object();
        std::string_view raw = cipher.raw_json();
        // The object's text ends at its brace, not after the blanks that follow.
        while (!raw.empty() && raw.back() != '}') {
            raw.remove_suffix(1);
        }
        raws.push_back(raw);
    }
    return raws;
}

// One spelling of the cipher list (0 for "Ciphers", 1 for "ciphers"): its records kept, or
// handed to the sink as they are read, with their places in the reply's text.
ReplyParts::CipherList readCipherList(od::value& v, std::string_view k, int spelling,
                                      const PaddedInput& padded, SyncCipherSink* sink) {
    const char* base = padded.data();
    const char* end = base + padded.view().capacity();
    const QString name = qkey(k);
    ReplyParts::CipherList list;
    if (sink) {
        sink->restart(spelling, 0);
    }
    if (isNull(v)) {
        list.records = nullSlot<QList<SyncCipher>>();
        return list;
    }
    if (v.type().value() != od::json_type::array) {
        list.records = wrongKind<QList<SyncCipher>>(v, k, Kind::array);
        return list;
    }
    std::optional<QString> error;
    // Held while the objects are read too: a cipher's depth counts from where the walk found it.
    const Level level;
    const std::vector<std::string_view> raws = cipherObjects(v, name, error);
    const auto spanOf = [&](std::size_t i) {
        return TextSpan{static_cast<std::size_t>(raws[i].data() - base) + padded.skipped(), raws[i].size()};
    };
    std::vector<SyncCipher> ciphers;
    if (sink) {
        sink->restart(spelling, raws.size());
    } else {
        ciphers.resize(raws.size());
    }
    const ReadFailure failure = readCiphers(raws, end, [&](std::size_t i, SyncCipher&& read) {
        if (sink) {
            sink->add(spelling, i, std::move(read), spanOf(i));
        } else {
            ciphers[i] = std::move(read);
        }
    });
    if (failure.error) {
        // The first element that fails decides, as when read one by one.
        try {
            std::rethrow_exception(failure.error);
        } catch (const AppError& e) {
            if (e.code() != QLatin1String("sync_type_error")) {
                throw;
            }
            error = e.message();
        }
    }
    QList<SyncCipher> records;
    if (!error && !sink) {
        records.reserve(static_cast<qsizetype>(ciphers.size()));
        for (std::size_t i = 0; i < ciphers.size(); ++i) {
            records.append(std::move(ciphers[i]));
            list.spans.push_back(spanOf(i));
        }
    }
    list.records = error ? failedSlot<QList<SyncCipher>>(*error) : valueSlot(std::move(records));
    return list;
}

// Takes one field of the reply's root into its parts; false for a field no record reads.
bool takeReplyField(ReplyParts& parts, std::string_view k, od::value& v, const PaddedInput& padded,
                    SyncCipherSink* sink) {
    const QString name = qkey(k);
    if (!parts.keys.contains(name)) {
        parts.keys << name;
    }
    if (k == "Ciphers" || k == "ciphers") {
        const bool upper = k == "Ciphers";
        ReplyParts::CipherList& list = upper ? parts.upper : parts.lower;
        list = readCipherList(v, k, upper ? 0 : 1, padded, sink);
        return true;
    }
    return take(k, v, "Profile", "profile", parts.profile,
                [](od::value& x, std::string_view kk) { return record<SyncProfile>(x, kk, readProfile); }) ||
           take(k, v, "Folders", "folders", parts.folders,
                [](od::value& x, std::string_view kk) { return records<SyncFolder>(x, kk, readFolder); }) ||
           take(k, v, "Collections", "collections", parts.collections, [](od::value& x, std::string_view kk) {
               return records<SyncCollection>(x, kk, readCollection);
           });
}

// The reply the parts make, judged now that every spelling is known; `chosen` gets the
// spelling of the cipher list that counts.
SyncReply replyOf(ReplyParts& parts, int* chosen) {
    const SyncProfile* p = pick(parts.profile.first, parts.profile.second);
    if (!p) {
        throw AppError(QStringLiteral("sync_missing_profile"),
                       QStringLiteral("SyncResponse: missing Profile. Keys: [") +
                           parts.keys.join(QStringLiteral(", ")) + QLatin1Char(']'));
    }
    SyncReply out;
    out.response.profile = *p;
    if (const auto* v = pick(parts.folders.first, parts.folders.second)) {
        out.response.folders = *v;
    }
    if (const auto* v = pick(parts.collections.first, parts.collections.second)) {
        out.response.collections = *v;
    }
    for (ReplyParts::CipherList* list : {&parts.upper, &parts.lower}) {
        if (list->records.state == Slot<QList<SyncCipher>>::absent ||
            list->records.state == Slot<QList<SyncCipher>>::null) {
            continue;
        }
        out.response.ciphers = *pick(list->records, list->records);
        out.cipherSpans = std::move(list->spans);
        if (chosen) {
            *chosen = list == &parts.upper ? 0 : 1;
        }
        break;
    }
    return out;
}

SyncReply readReply(const PaddedInput& padded, SyncCipherSink* sink, int* chosen) {
    const simdjson::padded_string_view input = padded.view();
    // The reply's own parser lives for this read only: its buffers are as large as the reply.
    od::parser parser(JsonLimits{}.maxBytes);
    sizeParser(parser);
    return readWalkedRoot(input, parser, [&](od::document& doc) {
        if (doc.type().value() != od::json_type::object) {
            typeError(QStringLiteral("SyncResponse: expected object"));
        }
        od::object root = doc.get_object();
        ReplyParts parts;
        walk(root,
             [&](std::string_view k, od::value& v) { return takeReplyField(parts, k, v, padded, sink); });
        return replyOf(parts, chosen);
    });
}

std::string textOfJson(const OrderedJson& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

SyncReply readSyncReply(std::string_view text) {
    const PaddedInput padded(text);
    return readReply(padded, nullptr, nullptr);
}

SyncReplyHead readSyncReply(std::string_view text, SyncCipherSink& sink, std::size_t readable) {
    const PaddedInput padded(text, readable);
    SyncReplyHead head;
    head.response = readReply(padded, &sink, &head.cipherSpelling).response;
    return head;
}

SyncCipher readSyncCipher(std::string_view text, std::size_t readable) {
    const PaddedInput padded(text, readable);
    const simdjson::padded_string_view input = padded.view();
    return readRoot(input, cipherParser(), [](od::document& doc) {
        if (doc.type().value() != od::json_type::object) {
            typeError(QStringLiteral("cipher: expected object"));
        }
        od::object o = doc.get_object();
        return readCipher(o);
    });
}

SyncResponse parseSyncResponse(const OrderedJson& json) {
    return readSyncReply(textOfJson(json)).response;
}

SyncCipher parseSyncCipher(const OrderedJson& json) {
    return readSyncCipher(textOfJson(json));
}

} // namespace kelvory
