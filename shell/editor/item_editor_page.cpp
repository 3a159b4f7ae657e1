#include "shell/editor/item_editor_page.h"

#include "shell/editor/editor_support.h"
#include "shell/editor/item_editor_screen.h"

#include "kit/kit_roles.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/widgets/loading_page.h"

#include "platform/run_for.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

using namespace editorui;

ItemEditorPage::ItemEditorPage(ProviderContainer& container, const ItemEditorRoute& arguments,
                               QWidget* parent)
    : QWidget(parent), m_container(container),
      m_vault(arguments.standalone ? EditorVault::standalone(container) : EditorVault::server(container)) {
    setObjectName(QStringLiteral("ItemEditorPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString id = arguments.id;
    if (id.isEmpty()) {
        const bool inFolder = arguments.folderId && !arguments.folderId->isEmpty();
        showEditor(m_vault->newItem(arguments.type, inFolder ? arguments.folderId : std::nullopt));
        return;
    }
    if (auto item = m_vault->itemNow(id)) {
        showEditor(std::move(*item));
        return;
    }
    setChild(new LoadingPage(this));
    runFor(
        this, m_vault->loadItem(id),
        [this](std::optional<VaultItem> item) { item ? showEditor(std::move(*item)) : showMissing(); },
        [this](const Failure&) { showMissing(); });
}

void ItemEditorPage::setChild(QWidget* child) {
    if (m_child) {
        m_child->hide();
        m_child->deleteLater();
    }
    m_child = child;
    layout()->addWidget(child);
}

void ItemEditorPage::showEditor(VaultItem item) {
    m_editor = new ItemEditorScreen(m_container, std::move(item), m_vault, this);
    setChild(m_editor);
}

void ItemEditorPage::showMissing() {
    auto* missing = new QWidget(this);
    missing->setObjectName(QStringLiteral("itemMissing"));
    auto* column = new QVBoxLayout(missing);
    column->setContentsMargins(8, 6, 16, 16);
    QToolButton* back = iconButton(missing, "backButton", icons::arrowBack, currentScheme().onSurface, 22);
    connect(back, &QToolButton::clicked, this, [this] {
        if (Navigator* navigator = Navigator::of(this); navigator && navigator->currentPage() == this) {
            navigator->pop();
        }
    });
    column->addWidget(back, 0, Qt::AlignLeft);
    QLabel* text = textLabel(missing, QString(), "itemMissingText", roles::kMuted);
    column->addWidget(text, 1, Qt::AlignCenter);
    bindTexts(missing, [back, text](const AppLocalizations& l) {
        setTip(back, l.close());
        text->setText(l.notFound());
    });
    setChild(missing);
}

} // namespace kelvory
