#include "session/standalone/standalone_row_decryption.h"

#include <QCoreApplication>

namespace kelvory::standalone_rows {

namespace {

// Never freed: jobs may still end while the process exits, so the pool is drained then instead.
QThreadPool* g_shownPool = nullptr;
void drainShownPool() {
    if (g_shownPool) {
        g_shownPool->waitForDone();
    }
}

} // namespace

QThreadPool* shownPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(CipherDecryptor::parallelism());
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
