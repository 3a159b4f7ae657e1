#include "session/standalone/standalone_row_decryption.h"

#include <QCoreApplication>

#include <algorithm>

namespace kelvory::standalone_rows {

namespace {

// Never freed: jobs may still end while the process exits, so the pool is drained then instead.
QThreadPool* g_shownPool = nullptr;
void drainShownPool() {
    if (g_shownPool) {
        g_shownPool->waitForDone();
    }
}

// A page is 200 rows: a few threads decrypt it in a few milliseconds, and each further thread keeps
// its stack's wiped depth and an arena of its own for as long as it lives.
constexpr int kShownThreads = 4;

} // namespace

QThreadPool* shownPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::min(kShownThreads, CipherDecryptor::parallelism()));
        g_shownPool = p;
        qAddPostRoutine(drainShownPool);
        return p;
    }();
    return pool;
}

StandaloneIndexPartPtr indexPartOf(std::vector<ItemRef> items) {
    return StandaloneIndexPart::of(std::move(items));
}

QList<LoginSummary> summariesOf(std::vector<ItemRef> items) {
    QList<LoginSummary> out;
    for (const ItemRef& item : items) {
        if (loginHasPassword(*item)) {
            out.push_back(loginSummaryOf(*item));
        }
    }
    return out;
}

} // namespace kelvory::standalone_rows
