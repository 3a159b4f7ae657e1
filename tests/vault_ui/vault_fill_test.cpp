// The item list while a large generated vault fills in background batches, and its model
// under Qt's own consistency checker: rows arrive, the progress shows, and every change is a
// run of inserted or removed rows or a data change, never a reset.
#include "tests/vault_ui/vault_home_fixture.h"

#include "tests/session/vault_fixture.h"
#include "tests/support/generated_vault.h"

#include <QAbstractItemModelTester>
#include <QProgressBar>
#include <QSignalSpy>

using namespace kelvory;
using namespace kelvory::test;

namespace {
constexpr int kItems = 3000;
}

TEST(VaultHomeFill, RowsArriveWhileTheVaultFillsAndFiltersChangeRowsWithoutAReset) {
    GeneratedVault generated = generateVault(kItems, 4);
    // Each batch seems to take 150 ms, so the notifier publishes every one of them.
    VaultHomeWorld world(QByteArray::fromStdString(generated.reply.dump()), generated.masterKey,
                         std::make_shared<SteppingClock>(150));
    auto* list = world.show<VaultWideLayout>(VaultWideLayoutRoute{}, QSize(1200, 800))->itemList();
    VaultItemListModel* model = list->model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    auto* progress = list->findChild<QProgressBar*>("decryptionProgress");
    // A first load decrypts every item with its list; the list then fills in the background
    // on a reload after every cipher changed.
    await(world.vault->loadVault());
    EXPECT_EQ(model->rowCount(), kItems);
    EXPECT_EQ(inserted.count(), 1); // the first list: one run of rows
    await(world.vault->whenDecrypted());
    settle();
    EXPECT_FALSE(progress->isVisibleTo(list));
    for (auto& c : generated.reply["ciphers"]) {
        c["revisionDate"] = "2026-03-01T00:00:00.000Z";
    }
    FakeReply revised;
    revised.body = QByteArray::fromStdString(generated.reply.dump());
    world.server.route("GET", "/api/sync", revised);

    int publicationsWhileFilling = 0;
    bool progressShown = false;
    QObject::connect(world.vault.get(), &VaultNotifier::changed, list, [&] {
        const auto s = world.state();
        if (s && s->decryptProgress < 1) {
            ++publicationsWhileFilling;
            progressShown = progressShown || progress->isVisibleTo(list);
            EXPECT_EQ(model->rowCount(), kItems); // the rows came first, the items follow
        }
    });

    await(world.vault->loadVault());
    EXPECT_EQ(model->rowCount(), kItems);
    EXPECT_EQ(inserted.count(), 1); // the same rows
    await(world.vault->whenDecrypted());
    settle();
    // Batches that come in while an insertion is under way go out together, so how many
    // states a fill sends depends on the machine's load; more than one shows rows filling.
    EXPECT_GT(publicationsWhileFilling, 1);
    EXPECT_TRUE(progressShown);
    EXPECT_FALSE(progress->isVisibleTo(list));

    // Key by key: every keystroke narrows or widens the rows the state filters.
    typeText(list->searchField(), "Item 12");
    QStringList ids;
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->index(r).data(VaultItemListModel::KindRole).toInt() == 0) {
            ids << model->index(r).data(VaultItemListModel::IdRole).toString();
        }
    }
    QStringList expected;
    for (const auto& e : world.state()->filteredEntries()) {
        expected << e.id;
    }
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()), QSet<QString>(expected.begin(), expected.end()));
    EXPECT_EQ(ids.size(), 111); // 12, 120-129, 1200-1299
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(list->searchField(), Qt::Key_Backspace);
        settle();
    }
    EXPECT_EQ(model->rowCount(), kItems);
    EXPECT_EQ(shownRows(*model).first(), world.state()->filteredEntries().first().name);

    // A selection change repaints rows only.
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    world.vault->filters().toggleSelection("cipher-7");
    ASSERT_EQ(changed.count(), 1); // selection mode began: every row draws a box now
    world.vault->filters().toggleSelection("cipher-8");
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.last().at(0).value<QModelIndex>(), model->index(model->rowOfId("cipher-8")));
    EXPECT_EQ(resets.count(), 0);
}

TEST(VaultHomeFill, ASearchThatRegroupsTheWholeListChangesItsRowsInOneRemovalAndOneInsertion) {
    GeneratedVault generated = generateVault(kItems, 4);
    VaultHomeWorld world(QByteArray::fromStdString(generated.reply.dump()), generated.masterKey);
    auto* list = world.show<VaultWideLayout>(VaultWideLayoutRoute{}, QSize(1200, 800))->itemList();
    VaultItemListModel* model = list->model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    world.load();
    const auto rowKeys = [&] {
        QStringList keys;
        for (const VaultListRow& row : vaultListRows(*world.state())) {
            keys << (row.kind == VaultListRow::Kind::entry ? row.key : QStringLiteral("# ") + row.key);
        }
        return keys;
    };
    const auto shownKeys = [&] {
        QStringList keys;
        for (int r = 0; r < model->rowCount(); ++r) {
            const VaultListRow& row = model->rowAt(r);
            keys << (row.kind == VaultListRow::Kind::entry ? row.key : QStringLiteral("# ") + row.key);
        }
        return keys;
    };
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);

    // Every item matches: the sorted list becomes the same entries grouped by folder, which
    // moves rows all over the list.
    typeText(list->searchField(), "i");
    ASSERT_GT(model->rowCount(), kItems + 1); // a folder's header and "No folder"
    EXPECT_EQ(shownKeys(), rowKeys());
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 1);

    // Narrowing within the groups keeps the rows that stay, a few runs for each keystroke.
    typeText(list->searchField(), "tem 12");
    EXPECT_EQ(shownKeys(), rowKeys());
    EXPECT_GT(model->rowCount(), 111); // 12, 120-129, 1200-1299 and their headers
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_LT(removed.count(), 1 + 2 * 2 * 5); // a run before and after each group

    // The search cleared: back to the sorted list.
    inserted.clear();
    removed.clear();
    list->searchField()->selectAll();
    QTest::keyClick(list->searchField(), Qt::Key_Backspace);
    settle();
    EXPECT_EQ(model->rowCount(), kItems);
    EXPECT_EQ(shownKeys(), rowKeys());
    EXPECT_LE(removed.count() + inserted.count(), 2);
    EXPECT_EQ(resets.count(), 0);
}
