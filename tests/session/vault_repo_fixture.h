#pragma once

// The repository over the fake vault server, with the item a test reads back and the text of a
// failure.
#include "tests/session/vault_fixture.h"

#include "platform/app_error.h"

namespace kelvory::test {

class VaultRepoFixture : public VaultFixture {
protected:
    VaultItem decrypted(const QString& id) {
        const auto item = repo->loadItemDetailFromRepo(id);
        EXPECT_TRUE(item) << id.toStdString();
        return item.value_or(VaultItem{});
    }
    QString errorOf(QCoro::Task<> task) {
        try {
            await(std::move(task));
        } catch (const std::exception& e) {
            return errorText(e);
        }
        return QStringLiteral("no error");
    }
};

} // namespace kelvory::test
