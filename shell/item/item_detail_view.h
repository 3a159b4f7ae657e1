// - `ItemDetailView` (the re-prompt gate `ensureRepromptVerified`, remembered per item id until
//   another item is shown; guarded copy through the self-clearing clipboard with the 3 s copied
//   mark; reveal), `ItemDetailPage` (the route: follows the vault state by item id, asks for an
//   undecrypted item with `getItemDetail`, a hint once the item is gone; "page": a back bar),
//   `ItemDetailHeader` (actions by type and trash, one row from 480 px, trash/restore/delete
//   forever/favourite failures as error snack bars), the sections and `MaskedValueField`,
//   `TotpCodeView` over `TotpCodeNotifier`, `AttachmentsSection` (decrypted files in a new 0700
//   folder per open inside the private temporary folder, under `sanitizedAttachmentFileName`,
//   written with an exclusive 0600 open, securely deleted with their folder when the section goes;
//   opening passes the gate; uploads read on a worker with a progress ring).
// - `downloadAttachmentInVault` (the repository's download, which the vault state lacks).
#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"
#include "platform/timer.h"
#include "session/vault/vault_state.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <list>
#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace kelvory {

class AttachmentsSection;
class CopiedBadge;
class CustomFieldsDetailSection;
class ItemDetailHeader;
class TypeSection;
class VaultNotifier;

// The read-only view of one server-vault item: header, the section of its type, notes, tags,
// custom fields and attachments in one scrolling column. It owns what these share: the
// revealed values, the copied mark, and whether the user proved who they are for this item.
// Every reveal, copy, edit and launch passes its re-prompt gate first.
class ItemDetailView : public QWidget {
    Q_OBJECT
public:
    using EditAction = std::function<void(const VaultItem&)>;
    static constexpr std::int64_t kCopiedMarkMs = 3000;

    // page: the view fills a page of its own (the content is the same).
    ItemDetailView(ProviderContainer& container, VaultItem item, EditAction edit, bool page = false,
                   QWidget* parent = nullptr);
    ~ItemDetailView() override;

    // A new copy of the same item keeps every revealed value and the verification; another
    // item starts hidden and unverified (the copied mark ends by its own timer).
    void setItem(VaultItem item);
    const VaultItem& item() const { return m_item; }

    const QSet<QString>& revealedKeys() const { return m_revealed; }
    const std::optional<QString>& copiedKey() const { return m_copiedKey; }
    bool repromptVerified() const { return m_verified && m_verifiedItemId == m_item.id; }

    QCoro::Task<bool> ensureRepromptVerified();
    QCoro::Task<> copyFieldWithReprompt(QString value, QString key);
    QCoro::Task<> toggleFieldReveal(QString key);
    QCoro::Task<> editWithReprompt();
    QCoro::Task<> toggleFavorite();

    ItemDetailHeader* header() const { return m_header; }
    CopiedBadge* copiedBadge() const { return m_badge; }
    AttachmentsSection* attachmentsSection() const { return m_attachments; }

signals:
    void stateChanged();

private:
    void renderContent();
    void showCopiedMark(const QString& key);

    ProviderContainer& m_container;
    std::shared_ptr<VaultNotifier> m_vault;
    std::shared_ptr<TimerFactory> m_timers;
    VaultItem m_item;
    EditAction m_edit;
    QSet<QString> m_revealed;
    std::optional<QString> m_copiedKey;
    bool m_verified = false;
    std::optional<QString> m_verifiedItemId;
    std::list<std::unique_ptr<Timer>> m_copyTimers;

    QVBoxLayout* m_column;
    ItemDetailHeader* m_header;
    CopiedBadge* m_badge;
    TypeSection* m_typeSection = nullptr;
    std::optional<CipherType> m_typeSectionType;
    QWidget* m_notes;
    QLabel* m_notesLabel;
    QLabel* m_notesText;
    QWidget* m_tags = nullptr;
    QVBoxLayout* m_tagsSlot;
    CustomFieldsDetailSection* m_customFields;
    AttachmentsSection* m_attachments = nullptr;
    QVBoxLayout* m_attachmentsSlot;
};

// The item view of the item with an id, kept up to date from the vault state: the route
// "ItemDetailPage" ({"id": item id, "page": true for a page of its own with a back bar}).
// Until the item is decrypted it shows a progress ring; once the vault no longer has it, a
// hint.
class ItemDetailPage : public QWidget {
    Q_OBJECT
public:
    ItemDetailPage(ProviderContainer& container, QString id, bool page, QWidget* parent = nullptr);

    ItemDetailView* view() const { return m_view; }
    const QString& itemId() const { return m_id; }

private:
    void follow();

    ProviderContainer& m_container;
    std::shared_ptr<VaultNotifier> m_vault;
    QString m_id;
    bool m_page;
    bool m_requested = false;
    LoadedStatePtr m_shownState;
    const VaultItem* m_shownItem = nullptr;
    QVBoxLayout* m_body;
    QLabel* m_title = nullptr;
    QWidget* m_placeholder = nullptr;
    QPointer<ItemDetailView> m_view;
};

} // namespace kelvory
