#include "tests/session/vault_fixture.h"

#include "session/vault/vault_notifier.h"

#include <QAbstractListModel>
#include <QSignalSpy>

using namespace kelvory;
using test::await;

namespace {

// The list a vault screen would show, written only against the notifier's signals: its rows
// follow the filtered entries by inserting and removing rows, and an entry that changed is
// refreshed in place; a row whose entry moved in the sorted order (a rename) is moved, so
// a view keeps its selection and scroll position. It never resets.
class VaultListModel final : public QAbstractListModel {
public:
    enum Role { IdRole = Qt::UserRole + 1, UsernameRole, SelectedRole };

    explicit VaultListModel(std::shared_ptr<VaultNotifier> vault) : m_vault(std::move(vault)) {
        connect(m_vault.get(), &VaultNotifier::entriesUpdated, this,
                [this](const QStringList& ids) { m_updated.append(ids); });
        connect(m_vault.get(), &VaultNotifier::selectionChanged, this, [this] { m_selectionMoved = true; });
        connect(m_vault.get(), &VaultNotifier::changed, this, &VaultListModel::follow);
        follow();
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        const auto s = m_vault->currentLoadedState();
        if (!s || !index.isValid() || index.row() >= m_rows.size()) {
            return {};
        }
        const QString& id = m_rows[index.row()];
        switch (role) {
        case IdRole:
            return id;
        case Qt::DisplayRole: {
            const auto& entries = s->entries;
            const auto it = std::find_if(entries.begin(), entries.end(), matchesId(id));
            return it == entries.end() ? QVariant() : QVariant(it->name);
        }
        case UsernameRole: {
            const VaultItem* item = s->items.find(id);
            return item && item->login && item->login->username ? QVariant(*item->login->username)
                                                                : QVariant();
        }
        case SelectedRole:
            return s->selectedItemId == id;
        default:
            return {};
        }
    }

    QModelIndex indexOf(const QString& id) const {
        const auto row = m_rows.indexOf(id);
        return row < 0 ? QModelIndex() : index(static_cast<int>(row));
    }
    const QStringList& rows() const { return m_rows; }

private:
    void follow() {
        const auto s = m_vault->currentLoadedState();
        QStringList next;
        if (s) {
            for (const auto& e : s->filteredEntries()) {
                next << e.id;
            }
        }
        const QSet<QString> wanted(next.begin(), next.end());
        // Rows that left, from the bottom so the rows above keep their numbers.
        for (qsizetype i = m_rows.size() - 1; i >= 0;) {
            if (wanted.contains(m_rows[i])) {
                --i;
                continue;
            }
            qsizetype first = i;
            while (first > 0 && !wanted.contains(m_rows[first - 1])) {
                --first;
            }
            beginRemoveRows({}, static_cast<int>(first), static_cast<int>(i));
            m_rows.remove(first, i - first + 1);
            endRemoveRows();
            i = first - 1;
        }
        // Rows that joined, in runs at their places.
        for (qsizetype j = 0; j < next.size();) {
            if (j < m_rows.size() && m_rows[j] == next[j]) {
                ++j;
                continue;
            }
            const QSet<QString> present(m_rows.begin(), m_rows.end());
            qsizetype end = j;
            while (end < next.size() && !present.contains(next[end])) {
                ++end;
            }
            if (end == j) {
                break; // the order changed: the moves below follow it
            }
            beginInsertRows({}, static_cast<int>(j), static_cast<int>(end - 1));
            for (qsizetype k = j; k < end; ++k) {
                m_rows.insert(k, next[k]);
            }
            endInsertRows();
            j = end;
        }
        // Rows still present in another place, each moved up to where it belongs now.
        for (qsizetype j = 0; j < next.size() && j < m_rows.size(); ++j) {
            if (m_rows[j] == next[j]) {
                continue;
            }
            const qsizetype from = m_rows.indexOf(next[j], j + 1);
            if (from < 0) {
                break;
            }
            beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, static_cast<int>(j));
            m_rows.move(from, j);
            endMoveRows();
        }
        if (m_rows != next) { // cannot happen after the steps above; the test counts resets
            beginResetModel();
            m_rows = next;
            endResetModel();
        }
        QStringList refresh = std::exchange(m_updated, {});
        if (std::exchange(m_selectionMoved, false)) {
            refresh.append(m_selected);
            m_selected = s && s->selectedItemId ? *s->selectedItemId : QString();
            refresh.append(m_selected);
        }
        for (const QString& id : refresh) {
            if (const QModelIndex at = indexOf(id); at.isValid()) {
                emit dataChanged(at, at);
            }
        }
    }

    std::shared_ptr<VaultNotifier> m_vault;
    QStringList m_rows;
    QStringList m_updated;
    QString m_selected;
    bool m_selectionMoved = false;
};

class VaultListModelTest : public test::VaultFixture {
protected:
    VaultListModelTest() : VaultFixture(10000) {}
    std::shared_ptr<VaultNotifier> vaultState = makeNotifier();

    QStringList shownIds() const {
        QStringList ids;
        for (const auto& e : vaultState->currentLoadedState()->filteredEntries()) {
            ids << e.id;
        }
        return ids;
    }
};

} // namespace

TEST_F(VaultListModelTest, FollowsALoadAFilterAndAnEditWithoutAReset) {
    VaultListModel model(vaultState);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    await(vaultState->loadVault());
    ASSERT_EQ(model.rowCount(), 10000);
    EXPECT_EQ(inserted.count(), 1); // the first fill: one run of rows
    await(vaultState->whenDecrypted());
    // A first load's rows come with their items.
    EXPECT_EQ(model.data(model.indexOf("cipher-42"), VaultListModel::UsernameRole), "user42@example.com");
    // A reload after every cipher changed decrypts them again in the background: the items
    // reach the rows already shown as data changes.
    reviseEveryCipher();
    changed.clear();
    await(vaultState->loadVault());
    await(vaultState->whenDecrypted());
    EXPECT_GE(changed.count(), 10000);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(model.data(model.indexOf("cipher-42"), VaultListModel::UsernameRole), "user42@example.com");

    await(vaultState->loadItemDetail(QStringLiteral("cipher-42")));
    EXPECT_TRUE(model.data(model.indexOf("cipher-42"), VaultListModel::SelectedRole).toBool());

    vaultState->filters().setSearchQuery(QStringLiteral("Item 42"));
    EXPECT_EQ(model.rows(), shownIds());
    EXPECT_TRUE(model.rows().contains("cipher-4217"));
    EXPECT_LT(model.rowCount(), 200); // 42, 420-429, 4200-4299
    EXPECT_GE(removed.count(), 1);
    vaultState->filters().setSearchQuery(QString());
    EXPECT_EQ(model.rowCount(), 10000);
    EXPECT_EQ(model.rows(), shownIds());

    changed.clear();
    const int insertsBefore = static_cast<int>(inserted.count());
    const int removesBefore = static_cast<int>(removed.count());
    // A new name that keeps its place in the order: a row that moves is a move, not a change.
    offline = true; // the edit is queued and shown at once
    const VaultItem edited = copyItemWith(*vaultState->currentLoadedState()->items.find("cipher-42"),
                                          {.name = QStringLiteral("Item 42 renamed")});
    await(vaultState->updateItem(edited));
    // The edit may be published more than once (shown at once, then queued), but only as data
    // changes of its own row.
    ASSERT_GE(changed.count(), 1);
    for (const auto& change : changed) {
        EXPECT_EQ(change.at(0).value<QModelIndex>(), model.indexOf("cipher-42"));
        EXPECT_EQ(change.at(1).value<QModelIndex>(), model.indexOf("cipher-42"));
    }
    EXPECT_EQ(model.data(model.indexOf("cipher-42"), Qt::DisplayRole), "Item 42 renamed");
    EXPECT_EQ(inserted.count(), insertsBefore);
    EXPECT_EQ(removed.count(), removesBefore);

    // The selection outlived the filter and the edit.
    EXPECT_EQ(vaultState->currentLoadedState()->selectedItemId, "cipher-42");
    EXPECT_TRUE(model.data(model.indexOf("cipher-42"), VaultListModel::SelectedRole).toBool());

    // A new name that moves the row to the top of the order: one move, and the row's data
    // changes where it now stands.
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    changed.clear();
    const VaultItem first = copyItemWith(*vaultState->currentLoadedState()->items.find("cipher-42"),
                                         {.name = QStringLiteral("AAA first")});
    await(vaultState->updateItem(first));
    EXPECT_EQ(model.rows(), shownIds());
    EXPECT_EQ(model.rows().first(), "cipher-42");
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.at(0).at(4).toInt(), 0); // its destination row
    ASSERT_GE(changed.count(), 1);
    EXPECT_EQ(changed.last().at(0).value<QModelIndex>(), model.index(0));
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole), "AAA first");
    EXPECT_EQ(inserted.count(), insertsBefore);
    EXPECT_EQ(removed.count(), removesBefore);
    EXPECT_TRUE(model.data(model.index(0), VaultListModel::SelectedRole).toBool());
    EXPECT_EQ(reset.count(), 0);
}
