#pragma once

#include "core/vault_item.h"
#include "kit/icons.h"
#include "platform/failure.h"
#include "platform/provider_container.h"

#include <QSet>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace kelvory {

class ProgressRing;

// The icon of an attachment by the extension of its name (the text after the last ".", or the
// whole name, in lower case).
IconGlyph attachmentIconForName(const QString& fileName);

// The name a decrypted attachment is written under: its last path segment, without control
// characters; "attachment" when nothing usable is left (also for "." and "..").
QString sanitizedAttachmentFileName(const QString& fileName);

// Writes a decrypted attachment into a new private folder (mode 0700) of its own inside the
// app's temporary folder, as a file made with an exclusive open (mode 0600). Gives the file's
// path; AppError "attachment_write_failed" when any step fails (nothing is left behind).
QString writeDecryptedAttachment(const QString& fileName, const QByteArray& bytes);

// The server vault's attachment download: the decrypted bytes of one attachment of an item.
QCoro::Task<QByteArray> downloadAttachmentInVault(ProviderContainer& container, QString itemId,
                                                  ItemAttachment attachment);

// The last block of the item view: the item's attachments with open and delete, and the add
// button (a progress ring while an upload runs). Every file it decrypts is deleted securely,
// with its folder, when the section goes away.
class AttachmentsSection : public QWidget {
    Q_OBJECT
public:
    // gate: the item view's re-prompt gate, passed before an attachment is decrypted.
    AttachmentsSection(ProviderContainer& container, VaultItem item, std::function<QCoro::Task<bool>()> gate,
                       QWidget* parent = nullptr);
    ~AttachmentsSection() override;

    void setItem(const VaultItem& item);
    bool isAdding() const { return m_adding; }
    const QSet<QString>& busyIds() const { return m_busy; }
    const QStringList& temporaryFiles() const { return m_tempFiles; }

private:
    QCoro::Task<> pickAndUploadAttachment();
    QCoro::Task<> openAttachmentExternally(ItemAttachment attachment);
    void confirmAndDeleteAttachment(const ItemAttachment& attachment);
    QCoro::Task<> deleteAttachment(QString attachmentId);
    void showFailure(const Failure& failure);
    void rebuild();

    ProviderContainer& m_container;
    VaultItem m_item;
    std::function<QCoro::Task<bool>()> m_gate;
    QSet<QString> m_busy;
    QStringList m_tempFiles;
    bool m_adding = false;
    QLabel* m_caption;
    QToolButton* m_add;
    ProgressRing* m_progress;
    QVBoxLayout* m_rows;
};

} // namespace kelvory
