/*
 * Checks that announcing a lock or a sign-out empties the app's temporary folder, while announcing
 * an unlock leaves its files in place.
 */
#include "session/auth/session_events.h"

#include "platform/app_paths.h"

#include "tests/core/standalone_fixture.h"
#include "tests/support/await.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kelvory;

namespace {
class SessionEventsTest : public test::PrivateAppDirs {
protected:
    void SetUp() override {
        PrivateAppDirs::SetUp();
        QDir().mkpath(dir.filePath(QStringLiteral("tmp")));
    }
};

void writeTempFile(const QString& name) {
    // A failed open ends only this helper, because ASSERT_TRUE returns from the function it stands
    // in.
    QFile f(app_paths::createAppTempFile(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("plaintext");
}
} // namespace

TEST_F(SessionEventsTest, LockAndSignOutEmptyThePrivateTemporaryFolderAndUnlockLeavesIt) {
    ProviderContainer container;
    const auto events = container.read(SessionEventsProvider);
    const auto files = [] { return QDir(app_paths::appTempDir()).entryList(QDir::Files).size(); };
    for (const auto announce : {&SessionEvents::locked, &SessionEvents::signedOut}) {
        // Each pass writes a file of its own, so the second signal also has something to delete.
        writeTempFile(QStringLiteral("export.json"));
        emit(events.get()->*announce)();
        test::spinUntil([&] { return files() == 0; });
    }
    writeTempFile(QStringLiteral("attachment.pdf"));
    emit events->unlocked();
    // Lets work queued by the signal run before the count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(files(), 1);
}
