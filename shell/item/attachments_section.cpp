/*
 * Shows an item's attachments and runs their upload, opening and deletion as coroutines on the UI
 * thread, with file reads and writes moved to worker threads. Opening passes the gate, downloads
 * the decrypted bytes, writes them to a file in a folder of its own and hands the path to the
 * platform. That file has to outlive the call because another program reads it, so its path is
 * kept in `m_tempFiles` until the section is destroyed. `m_adding` and `m_busy` record what is
 * running, and `rebuild` redraws the rows from them and the current item, so each change to either
 * is followed by a rebuild.
 */
#include "shell/item/attachments_section.h"

#include "kit/kit_roles.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/themed_icon.h"
#include "kit/widgets/progress_ring.h"
#include "l10n/failure_text.h"
#include "shell/item/item_detail_sections.h"
#include "shell/item/item_view_platform.h"
#include "shell/item/item_view_support.h"

#include "core/secure_file_deleter.h"
#include "platform/app_error.h"
#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/run_for.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_repo.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace kelvory {

using namespace itemview;

namespace {
const QString kAttachmentsTag = QStringLiteral("AttachmentsSection");

// Deletes a file this section wrote, then its own folder (empty by then).
QCoro::Task<> removeOpenedFile(QString path) {
    // The file has to go first, since rmdir removes only an empty folder; if the file is still
    // there, the folder stays too.
    co_await SecureFileDeleter::deleteFile(path);
    QDir().rmdir(QFileInfo(path).absolutePath());
}

// Reads errno, so it must be called before anything else can change it; callers that clean up
// first put the saved value back. A failed open gives a text such as "open: Permission denied".
[[noreturn]] void writeFailed(const char* step) {
    throw AppError(QStringLiteral("attachment_write_failed"),
                   QString::fromLatin1(step) + QStringLiteral(": ") +
                       QString::fromLocal8Bit(std::strerror(errno)));
}

// What a worker job hands back: its value, or the failure's code and text (an exception thrown
// on a worker thread reaches the awaiting side without its text).
template <typename T> struct WorkerResult {
    T value{};
    QString code;
    QString message;
    // Called on the awaiting side, where it throws the worker's failure again as an AppError. An
    // empty code means success, so a job must not fail with an empty code. The value is moved out,
    // so take it only once.
    T take() {
        if (!code.isEmpty()) {
            throw AppError(code, message);
        }
        return std::move(value);
    }
};

// Runs on the worker thread and turns an AppError into plain data. Other exception types are not
// caught here and leave through the future.
template <typename T, typename F> WorkerResult<T> runCaught(F&& job) {
    WorkerResult<T> out;
    try {
        out.value = job();
    } catch (const AppError& e) {
        out.code = e.code();
        out.message = e.message();
    }
    return out;
}

QByteArray readWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("attachment_read_failed"), file.errorString());
    }
    QByteArray bytes = file.readAll();
    // readAll has no error result of its own: after a failure partway it returns just what it got
    // so far. Without this test a cut-off file would be uploaded as if it were whole.
    if (file.error() != QFileDevice::NoError) {
        throw AppError(QStringLiteral("attachment_read_failed"), file.errorString());
    }
    return bytes;
}
} // namespace

IconGlyph attachmentIconForName(const QString& fileName) {
    // "backup.tar.GZ" gives "gz" and the archive icon, a file named just "pdf" counts as a PDF,
    // and "notes." gives an empty extension and falls through to the general icon.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = (dot < 0 ? fileName : fileName.mid(dot + 1)).toLower();
    static const std::vector<std::pair<QStringList, IconGlyph>> table{
        {{"pdf"}, glyphs::pdf},
        {{"jpg", "jpeg", "png", "gif", "webp"}, glyphs::image},
        {{"mp4", "mov", "avi"}, glyphs::videoFile},
        {{"mp3", "aac", "wav"}, glyphs::audioFile},
        {{"zip", "rar", "7z", "tar", "gz"}, glyphs::folderZip},
        {{"doc", "docx"}, glyphs::description},
        {{"xls", "xlsx"}, icons::tableChart},
        {{"txt", "md"}, glyphs::article}};
    for (const auto& [extensions, glyph] : table) {
        if (extensions.contains(ext)) {
            return glyph;
        }
    }
    return icons::attachFile;
}

QString sanitizedAttachmentFileName(const QString& fileName) {
    // Both separators count on every platform, so "a/b\c.txt" becomes "c.txt". With neither
    // present both searches give -1 and the whole name is kept; "docs/" leaves nothing and ends as
    // "attachment".
    const qsizetype cut =
        std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    QString name = fileName.mid(cut + 1);
    name.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) {
        return QStringLiteral("attachment");
    }
    return name;
}

QString writeDecryptedAttachment(const QString& fileName, const QByteArray& bytes) {
    QString base;
    try {
        // A failure to get the temporary folder is thrown again under this function's own code, so
        // callers meet one code whichever step failed.
        base = app_paths::appTempDir();
    } catch (const AppError& e) {
        throw AppError(QStringLiteral("attachment_write_failed"), e.message());
    }
    // One folder per open: two attachments of the same name, or the same one opened twice
    // while the first copy is still in use, never meet.
    QByteArray folderTemplate = QFile::encodeName(base + QStringLiteral("/open-XXXXXX"));
    // mkdtemp replaces the X characters in place, so it needs this writable array, and the folder
    // name is read back from it afterwards.
    if (!::mkdtemp(folderTemplate.data())) {
        writeFailed("mkdtemp");
    }
    const QString folder = QFile::decodeName(folderTemplate);
    const QString path = folder + QLatin1Char('/') + sanitizedAttachmentFileName(fileName);
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL refuses a path that already exists, O_NOFOLLOW refuses a symbolic link as the last
    // part, and O_CLOEXEC keeps the descriptor out of programs started by exec. The mode applies
    // from the moment the file is made.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // The cleanup can overwrite errno, so the cause of the failure is saved before it and
        // restored for the message.
        const int saved = errno;
        QDir().rmdir(folder);
        errno = saved;
        writeFailed("open");
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered: if the first call takes 4 of 10, the next
        // starts at offset 4 with 6 left. An interrupted call is repeated at the same offset.
        // Empty content skips the loop and leaves an empty file.
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int saved = errno;
            ::close(fd);
            ::unlink(native.constData());
            QDir().rmdir(folder);
            errno = saved;
            writeFailed("write");
        }
        done += n;
    }
    // Some file systems report a failed write only on close, so an error here also discards the
    // file. The descriptor is not closed a second time.
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(native.constData());
        QDir().rmdir(folder);
        errno = saved;
        writeFailed("close");
    }
    return path;
}

// One step for the section: the upload goes on once the file is read, whether or not the section
// is still there.
QCoro::Task<> uploadFile(std::shared_ptr<VaultNotifier> vault, QString itemId, QString path) {
    // A large file is read off the UI thread; the ring turns meanwhile.
    QFuture<WorkerResult<QByteArray>> reading =
        QtConcurrent::run([path] { return runCaught<QByteArray>([&] { return readWholeFile(path); }); });
    // A read failure is thrown here, before anything is sent. An empty file ends the task without
    // an upload and without an error.
    const QByteArray bytes = (co_await reading).take();
    if (!bytes.isEmpty()) {
        co_await vault->uploadAttachmentInVault(itemId, QFileInfo(path).fileName(), bytes);
    }
}

QCoro::Task<QByteArray> downloadAttachmentInVault(ProviderContainer& container, QString itemId,
                                                  ItemAttachment attachment) {
    // The container is used only before the first suspension; from then on the local `repo` keeps
    // the repository alive until the download ends.
    auto repo = container.read(VaultRepoProvider);
    co_return co_await repo->downloadAttachment(std::move(attachment), std::move(itemId));
}

// ---------------------------------------------------------------------------------------------

AttachmentsSection::AttachmentsSection(ProviderContainer& container, VaultItem item,
                                       std::function<QCoro::Task<bool>()> gate, QWidget* parent)
    : QWidget(parent), m_container(container), m_item(std::move(item)), m_gate(std::move(gate)) {
    setObjectName(QStringLiteral("attachmentsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* head = new QHBoxLayout;
    head->setSpacing(4);
    m_caption = makeSectionLabel(this, QString(), "attachmentsLabel");
    head->addWidget(m_caption, 1);
    m_add = iconButton(this, "addAttachmentButton", icons::attachFile, &ColorScheme::primary);
    head->addWidget(m_add);
    m_progress = new ProgressRing(18, this);
    m_progress->setObjectName(QStringLiteral("addAttachmentProgress"));
    m_progress->hide();
    head->addWidget(m_progress);
    column->addLayout(head);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(0);
    column->addLayout(m_rows);
    connect(m_add, &QToolButton::clicked, this,
            [this] { runFor(this, pickAndUploadAttachment(), kAttachmentsTag); });
    // The constructor adds no rows itself; they are built in this callback, so their texts are
    // renewed together with the caption.
    bindTexts(this, [this](const AppLocalizations& l) {
        m_caption->setText(l.attachmentsSection().toUpper());
        setIconButton(m_add, icons::attachFile, &ColorScheme::primary, l.addAttachment());
        rebuild();
    });
}

AttachmentsSection::~AttachmentsSection() {
    // The deletions run on after this object is gone, so they are tied to the application object
    // and each gets its own copy of the path.
    const QStringList files = std::exchange(m_tempFiles, {});
    for (const QString& f : files) {
        runFor(QCoreApplication::instance(), removeOpenedFile(f), kAttachmentsTag);
    }
}

// Running work is left alone: it copied the item and attachment ids it needs, and `m_busy` still
// marks the same attachments by id in the new rows.
void AttachmentsSection::setItem(const VaultItem& item) {
    m_item = item;
    rebuild();
}

void AttachmentsSection::rebuild() {
    clearLayout(m_rows);
    m_add->setVisible(!m_adding);
    m_progress->setVisible(m_adding);
    const auto l = AppLocalizations::of(this);
    if (m_item.attachments.isEmpty()) {
        m_rows->addWidget(textLabel(this, kDash, "noAttachments", roles::kMuted));
        return;
    }
    for (const ItemAttachment& a : m_item.attachments) {
        // Without a key the content can't be decrypted, so the row is muted, explains this in
        // place of the size and disables opening. Deleting stays possible.
        const bool hasKey = a.keyBytes != nullptr;
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("attachment_") + a.id);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 6, 0, 6);
        line->setSpacing(10);
        line->addWidget(makeIconLabel(attachmentIconForName(a.fileName), 18, row,
                                      hasKey ? roles::kAccent : roles::kMuted));
        auto* text = new QVBoxLayout;
        text->setSpacing(0);
        QLabel* name = textLabel(row, a.fileName, "attachmentName");
        // Ignored drops the label's width hint, so a long name is cut off instead of widening the
        // view; the tooltip holds the full name.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        name->setToolTip(a.fileName);
        text->addWidget(name);
        QLabel* detail = textLabel(row, hasKey ? a.sizeName : l->attachmentKeyUnavailable(),
                                   "attachmentDetail", roles::kMuted);
        QFont small = detail->font();
        small.setPixelSize(12);
        detail->setFont(small);
        text->addWidget(detail);
        line->addLayout(text, 1);
        // The ring takes the place of both buttons, so an attachment can be neither opened again
        // nor deleted from its row while it is being opened.
        if (m_busy.contains(a.id)) {
            auto* ring = new ProgressRing(20, row);
            ring->setObjectName(QStringLiteral("attachmentBusy"));
            line->addWidget(ring);
        } else {
            QToolButton* open =
                iconButton(row, "downloadAttachment", icons::download, &ColorScheme::onSurfaceVariant);
            open->setToolTip(l->download());
            open->setAccessibleName(l->download() + QStringLiteral(": ") + a.fileName);
            open->setEnabled(hasKey);
            // The attachment is captured by value, because `setItem` can replace the list that the
            // loop's reference points into before the click comes.
            connect(open, &QToolButton::clicked, this,
                    [this, a] { runFor(this, openAttachmentExternally(a), kAttachmentsTag); });
            line->addWidget(open);
            QToolButton* remove =
                iconButton(row, "deleteAttachment", icons::deleteOutline, &ColorScheme::error);
            remove->setToolTip(l->delete_());
            remove->setAccessibleName(l->delete_() + QStringLiteral(": ") + a.fileName);
            connect(remove, &QToolButton::clicked, this, [this, a] { confirmAndDeleteAttachment(a); });
            line->addWidget(remove);
        }
        m_rows->addWidget(row);
    }
}

void AttachmentsSection::showFailure(const Failure& failure) {
    showSnackError(this, failureWithDetail(*AppLocalizations::of(this), failure,
                                           &AppLocalizations::attachmentErrorWithDetail));
}

QCoro::Task<> AttachmentsSection::pickAndUploadAttachment() {
    if (m_adding) {
        co_return;
    }
    const Steps step(this);
    auto platform = m_container.read(itemViewPlatformProvider);
    QPointer<QWidget> context(this);
    const std::optional<QString> path =
        co_await step(platform->chooseFile(context, AppLocalizations::of(this)->addAttachment()));
    // No file was chosen, and since `m_adding` is set only after this point there is nothing to
    // undo.
    if (!path) {
        co_return;
    }
    m_adding = true;
    rebuild();
    auto vault = m_container.read(VaultStateProvider);
    // Copied before the wait, so the upload stays with this item even if `setItem` brings another
    // one meanwhile.
    const QString itemId = m_item.id;
    try {
        co_await step(uploadFile(vault, itemId, *path));
    } catch (const std::exception& e) {
        showFailure(failureOf(e));
    }
    // Reached after success and after a reported failure alike; otherwise the add button would
    // stay hidden behind the ring.
    m_adding = false;
    rebuild();
}

QCoro::Task<> AttachmentsSection::openAttachmentExternally(ItemAttachment attachment) {
    if (m_busy.contains(attachment.id)) {
        co_return;
    }
    const Steps step(this);
    // The copy lives in this coroutine's frame, so the callable and what it captured outlast the
    // wait even if the section and `m_gate` go away.
    auto gate = m_gate;
    if (gate) {
        const bool passed = co_await step(gate());
        if (!passed) {
            co_return;
        }
    }
    // Tested again because the id is marked only after the gate: two quick clicks can both pass
    // the first test and wait, then the first to come back marks the id and the second stops here.
    if (m_busy.contains(attachment.id)) {
        co_return;
    }
    m_busy.insert(attachment.id);
    rebuild();
    ProviderContainer& container = m_container;
    const QString itemId = m_item.id;
    try {
        const QByteArray bytes = co_await step(downloadAttachmentInVault(container, itemId, attachment));
        const QString name = attachment.fileName;
        QFuture<WorkerResult<QString>> writing = QtConcurrent::run([name, bytes] {
            return runCaught<QString>([&] { return writeDecryptedAttachment(name, bytes); });
        });
        // Not a step: a file written for a section gone meanwhile has nobody left to delete it later.
        WorkerResult<QString> written = co_await writing;
        if (step.gone()) {
            // Only a successful write has left a file to remove; a failed one has already cleaned
            // up after itself. From here on no member may be touched, so the task returns without
            // clearing the busy mark.
            if (written.code.isEmpty()) {
                runFor(QCoreApplication::instance(), removeOpenedFile(written.value), kAttachmentsTag);
            }
            co_return;
        }
        const QString path = written.take();
        // Recorded before the file is opened, so the copy is deleted with the section even when no
        // program could open it.
        m_tempFiles << path;
        if (!container.read(itemViewPlatformProvider)->openFile(path)) {
            showSnackError(this, AppLocalizations::of(this)->openFailedWithError(QFileInfo(path).fileName()));
        }
    } catch (const std::exception& e) {
        showFailure(failureOf(e));
    }
    m_busy.remove(attachment.id);
    rebuild();
}

void AttachmentsSection::confirmAndDeleteAttachment(const ItemAttachment& attachment) {
    const auto l = AppLocalizations::of(this);
    // The id is copied because the answer comes later, when a rebuild may have destroyed the
    // button whose handler owns the referenced attachment.
    const QString id = attachment.id;
    askConfirmation(this, l->deleteAttachmentQuestion(), QString(), l->delete_(),
                    boundTo(this, [this, id](bool confirmed) {
                        if (confirmed) {
                            runFor(this, deleteAttachment(id), kAttachmentsTag);
                        }
                    }));
}

QCoro::Task<> AttachmentsSection::deleteAttachment(QString attachmentId) {
    const Steps step(this);
    auto vault = m_container.read(VaultStateProvider);
    const QString itemId = m_item.id;
    try {
        // Nothing is removed from the rows here: they show `m_item`, which changes only through
        // `setItem`. On a failure the row stays and the error is shown.
        co_await step(vault->deleteAttachmentInVault(itemId, attachmentId));
    } catch (const std::exception& e) {
        showFailure(failureOf(e));
    }
}

} // namespace kelvory
