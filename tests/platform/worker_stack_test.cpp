// What a worker job held in its own frames: the pool's threads live on, and so do their stacks.
#include "platform/crypto/thread_state.h"
#include "platform/worker_job.h"

#include "tests/support/await.h"
#include "tests/support/memory_markers.h"

#include <QtConcurrent>

#include <cstring>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

// A decrypted text copied into a local, as a parse or a cipher's last block leaves it.
[[gnu::noinline]] void holdOnStack(const QByteArray& text) {
    char local[512] = {};
    std::memcpy(local, text.constData(), static_cast<std::size_t>(std::min<qsizetype>(text.size(), 511)));
    asm volatile("" : : "r"(local) : "memory");
}

TEST(WorkerStacks, NoTextAJobHeldInItsFramesStaysOnTheWorkersStack) {
    const MemoryMarkers markers;
    struct Case {
        const char* name;
        std::function<void(const QByteArray&)> run;
    } cases[] = {
        {"a job awaited through runOnWorker",
         [](const QByteArray& text) { await(runOnWorker([text] { holdOnStack(text); })); }},
        {"a cryptography job that ends its thread's crypto state",
         [](const QByteArray& text) {
             QtConcurrent::run([text] {
                 const crypto::ThreadCryptoScope scope;
                 holdOnStack(text);
             }).waitForFinished();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every thread of the pool at once, so whichever runs a job has done one.
        for (int i = 0; i < QThreadPool::globalInstance()->maxThreadCount() * 2; ++i) {
            c.run(markers.marker("stack-text").toUtf8());
        }
        const auto hits = markers.scan();
        EXPECT_TRUE(hits.empty()) << MemoryMarkers::describe(hits);
    }
}

} // namespace
} // namespace kelvory::test
