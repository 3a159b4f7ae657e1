#include "session/vault/cipher_decryptor.h"

#include "core/cipher_batch_decryption.h"
#include "core/cipher_decryption.h"
#include "platform/bounded_json.h"
#include "platform/crypto/thread_state.h"

#include <QThread>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>

namespace kelvory {

OrderedJson CipherText::parse() const {
    return parseBoundedOrderedJson(view());
}

namespace {

VaultItemSummary summaryFromResult(const SyncCipher& c, const OrderedJson& result) {
    VaultItemSummary s;
    s.id = c.id;
    s.type = cipherTypeFromServer(c.type);
    const auto name = result.find("name");
    s.name = name != result.end() && name->is_string() ? QString::fromStdString(name->get<std::string>())
                                                       : QStringLiteral("(unknown)");
    s.folderId = c.folderId;
    s.organizationId = c.organizationId;
    s.collectionIds = c.collectionIds;
    s.favorite = c.favorite;
    s.reprompt = c.reprompt;
    s.revisionDate = serverRevisionDate(c.revisionDate);
    s.deletedDate = optionalServerDate(c.deletedDate);
    const auto uri = result.find("firstUri");
    if (uri != result.end() && uri->is_string()) {
        s.firstUri = QString::fromStdString(uri->get<std::string>());
    }
    auto flag = [&](const char* key) {
        const auto it = result.find(key);
        return it != result.end() && it->is_boolean() && it->get<bool>();
    };
    s.hasPassword = flag("hasPassword");
    s.hasUsername = flag("hasUsername");
    const auto tags = result.find("tags");
    if (tags != result.end() && tags->is_array()) {
        for (const auto& t : *tags) {
            if (t.is_string()) {
                s.tags << QString::fromStdString(t.get<std::string>());
            }
        }
    } else {
        s.tags = c.tags;
    }
    return s;
}

// The object of one cipher; a text that does not read again gives an empty object, which
// decrypts to the error forms of the background path.
OrderedJson objectOf(const CipherText& text) {
    try {
        return text.parse();
    } catch (const std::exception&) {
        return OrderedJson::object();
    }
}

using Summaries = std::shared_ptr<std::vector<VaultItemSummary>>;

// Plain functions build the jobs: g++ 12 mishandles lambdas with moving captures inside a
// coroutine.
QFuture<Summaries> startSummaries(const WorkerKeySnapshot& keys, CipherDecryptor::WorkList work,
                                  std::size_t start, std::size_t end) {
    auto copy = std::make_shared<WorkerKeySnapshot>(keys.clone());
    return QtConcurrent::run([copy, work, start, end]() -> Summaries {
        const crypto::ThreadCryptoScope cryptoScope;
        auto out = std::make_shared<std::vector<VaultItemSummary>>();
        out->reserve(end - start);
        for (std::size_t i = start; i < end; ++i) {
            const auto& w = (*work)[i];
            out->push_back(
                summaryFromResult(w.cipher, decryptCipherSummaryJson(objectOf(w.text), copy->encKey,
                                                                     copy->macKey, copy->orgKeys)));
        }
        copy->wipe();
        return out;
    });
}

} // namespace

int CipherDecryptor::parallelism() {
    return std::max(1, QThread::idealThreadCount());
}

QCoro::Task<Summaries> CipherDecryptor::summarize(WorkerKeySnapshot keys, WorkList work) {
    const std::size_t total = work->size();
    const auto slices = static_cast<std::size_t>(parallelism());
    const std::size_t step = std::max<std::size_t>(1, (total + slices - 1) / slices);
    std::vector<QFuture<Summaries>> jobs;
    for (std::size_t start = 0; start < total; start += step) {
        jobs.push_back(startSummaries(keys, work, start, std::min(total, start + step)));
    }
    keys.wipe();
    auto out = std::make_shared<std::vector<VaultItemSummary>>();
    out->reserve(total);
    for (auto& job : jobs) {
        const Summaries part = co_await job;
        std::move(part->begin(), part->end(), std::back_inserter(*out));
    }
    co_return out;
}

QFuture<CipherDecryptor::Items> CipherDecryptor::startItems(const WorkerKeySnapshot& keys, WorkList work,
                                                            std::size_t start, std::size_t end) {
    auto copy = std::make_shared<WorkerKeySnapshot>(keys.clone());
    return QtConcurrent::run([copy, work, start, end]() -> Items {
        const crypto::ThreadCryptoScope cryptoScope;
        auto out = std::make_shared<std::vector<std::optional<VaultItem>>>();
        out->reserve(end - start);
        for (std::size_t i = start; i < end; ++i) {
            const auto& w = (*work)[i];
            const OrderedJson plain =
                decryptCipherToJson(objectOf(w.text), copy->encKey, copy->macKey, copy->orgKeys);
            out->push_back(itemFromDecryptedJson(w.cipher, plain));
        }
        copy->wipe();
        return out;
    });
}

} // namespace kelvory
