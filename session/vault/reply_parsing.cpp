#include "session/vault/reply_parsing.h"

#include "platform/bounded_json.h"

#include <QtConcurrent>

#include <QCoroFuture>

#include <exception>
#include <memory>

namespace kelvory {

QCoro::Task<OrderedJson> decodeOrderedJson(QByteArray body) {
    auto parse = [](const QByteArray& bytes) {
        return parseBoundedOrderedJson(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    };
    if (body.size() < kBackgroundParseBytes) {
        co_return parse(body);
    }
    co_return co_await QtConcurrent::run(parse, body);
}

namespace {

// Keeps what the copies need of each record as it is read, so the reply's full records never
// exist side by side.
class CompactCiphers final : public SyncCipherSink {
public:
    explicit CompactCiphers(const QByteArray& text) : m_text(text) {}
    void restart(int spelling, std::size_t count) override {
        m_lists[spelling].clear();
        m_lists[spelling].resize(count);
    }
    // From the reader's threads: each writes its own places.
    void add(int spelling, std::size_t index, SyncCipher&& cipher, TextSpan span) override {
        m_lists[spelling][index] = StoredCipher::of(
            cipher, {m_text, static_cast<qsizetype>(span.offset), static_cast<qsizetype>(span.length)});
    }
    std::vector<StoredCipher> take(int spelling) {
        return spelling < 0 ? std::vector<StoredCipher>() : std::move(m_lists[spelling]);
    }

private:
    QByteArray m_text;
    std::vector<StoredCipher> m_lists[2];
};

// How many bytes from the data on are allocated (the terminator left aside): a body read with
// room to spare is parsed where it is.
std::size_t readableBytes(QByteArray& bytes) {
    const qsizetype spare = bytes.data_ptr().freeSpaceAtEnd();
    return static_cast<std::size_t>(bytes.size() + std::max<qsizetype>(0, spare - 1));
}

ParsedReply parseReplyNow(QByteArray bytes) {
    CompactCiphers ciphers(bytes);
    SyncReplyHead head =
        readSyncReply(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), ciphers,
                      readableBytes(bytes));
    ParsedReply parsed;
    parsed.response = std::move(head.response);
    parsed.ciphers = ciphers.take(head.cipherSpelling);
    parsed.text = std::move(bytes);
    return parsed;
}

} // namespace

QCoro::Task<ParsedReply> parseReply(ReplySource source) {
    const qsizetype size = std::holds_alternative<QByteArray>(source) ? std::get<QByteArray>(source).size()
                                                                      : std::get<QString>(source).size();
    auto bytesOf = [](const ReplySource& s) {
        return std::holds_alternative<QByteArray>(s) ? std::get<QByteArray>(s)
                                                     : std::get<QString>(s).toUtf8();
    };
    if (size < kBackgroundParseBytes) {
        co_return parseReplyNow(bytesOf(source));
    }
    // The result comes back through a pointer: awaiting a QFuture copies its value, and a
    // copy of a large reply would cost the UI thread what the worker saved it.
    using Outcome = std::pair<std::shared_ptr<ParsedReply>, std::exception_ptr>;
    auto shared = std::make_shared<ReplySource>(std::move(source));
    auto job = [shared, bytesOf]() -> Outcome {
        try {
            QByteArray bytes = bytesOf(*shared);
            shared->emplace<QByteArray>(); // the text goes as soon as its UTF-8 form exists
            return {std::make_shared<ParsedReply>(parseReplyNow(std::move(bytes))), nullptr};
        } catch (...) {
            return {nullptr, std::current_exception()};
        }
    };
    shared.reset();
    QFuture<Outcome> future = QtConcurrent::run(std::move(job));
    const Outcome result = co_await future;
    if (result.second) {
        std::rethrow_exception(result.second);
    }
    co_return std::move(*result.first);
}

const OrderedJson* eitherKey(const OrderedJson& obj, const char* first, const char* second) {
    for (const char* key : {first, second}) {
        const auto it = obj.find(key);
        if (it != obj.end()) {
            return &*it;
        }
    }
    return nullptr;
}

} // namespace kelvory
