/*
 * Asks which type a new item should have and then opens the editor for it. The sidebar and the
 * shortcut differ only in the types they offer, the starting folder and where the editor's route
 * comes from; both then run through the same helper. That helper opens the type dialog and
 * returns, and the rest happens in the dialog's callback. By then the context or the navigator may
 * be gone, so both are held in ways that allow for it.
 */
#include "shell/vault/new_item_chooser.h"

#include "shell/vault/vault_style.h"

#include "kit/kit_roles.h"
#include "kit/navigator.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "platform/run_for.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace kelvory {

std::vector<CipherType> sidebarChooserTypes() {
    return {CipherType::login, CipherType::secureNote, CipherType::card, CipherType::identity,
            CipherType::sshKey};
}

std::vector<CipherType> shortcutChooserTypes() {
    return {CipherType::login, CipherType::secureNote, CipherType::card, CipherType::identity};
}

std::optional<QString> sidebarStartingFolder(const VaultLoadedState* state) {
    // A missing state, no active profile and a profile without folders all mean no starting
    // folder.
    if (!state || !state->activeProfile || state->activeProfile->folderIds.isEmpty()) {
        return std::nullopt;
    }
    const VaultFolder* first = nullptr;
    for (const VaultFolder& f : state->folders) {
        // Walks the existing folders rather than the profile's ids, so an id whose folder is gone
        // can't be picked. For folders "Work" and "Home", both in the profile, "Home" wins in name
        // order; on equal names the one listed first stays.
        if (state->activeProfile->folderIds.contains(f.id) && (!first || compareByName(f, *first) < 0)) {
            first = &f;
        }
    }
    return first ? std::optional<QString>(first->id) : std::nullopt;
}

ItemEditorRoute newItemEditorArguments(const VaultItem& item) {
    return {.type = item.type, .folderId = item.folderId};
}

void chooseItemType(Navigator& navigator, const std::vector<CipherType>& types,
                    std::function<void(std::optional<CipherType>)> done) {
    const auto l = AppLocalizations::of(&navigator);
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("newItemTypeChooser"));
    dialog->setWindowTitle(l->selectType());
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(0);
    auto* title = new QLabel(l->selectType(), dialog);
    title->setTextFormat(Qt::PlainText);
    title->setProperty(roles::kProperty, roles::kTitle);
    column->addWidget(title);
    column->addSpacing(12);
    // Shared between the buttons' handlers and the closing callback, since this function has
    // returned long before a button is clicked.
    auto chosen = std::make_shared<std::optional<CipherType>>();
    for (CipherType type : types) {
        auto* option = new QPushButton(itemTypePluralLabel(type, *l), dialog);
        // The name ends in the type's numeric value, so it doesn't change with the language.
        option->setObjectName(QStringLiteral("chooseType:%1").arg(static_cast<int>(type)));
        option->setProperty(roles::kProperty, roles::kTextButton);
        option->setIcon(themedIcon(itemTypeIcon(type), &ColorScheme::onSurfaceVariant, 20));
        option->setIconSize(QSize(20, 20));
        option->setStyleSheet(QStringLiteral("text-align: left; padding: 10px 8px;"));
        // Push buttons in a dialog are auto-default; turned off, so that Enter doesn't pick a type
        // by way of a default button.
        option->setAutoDefault(false);
        QObject::connect(option, &QPushButton::clicked, dialog, [dialog, chosen, type] {
            *chosen = type;
            dialog->accept();
        });
        column->addWidget(option);
    }
    navigator.openDialog(dialog, [chosen, done = std::move(done)](int result) {
        // Called for a cancelled dialog as well, with no type, so the caller hears of each
        // outcome.
        done(result == QDialog::Accepted ? *chosen : std::nullopt);
    });
}

namespace {
// The chooser over the context's navigator; a type chosen while the context is still shown opens
// the editor on an empty item of it, in the given folder.
void chooseThenEdit(QWidget* context, const std::vector<CipherType>& types, std::optional<QString> folder,
                    std::function<QWidget*(const ItemEditorRoute&)> makeEditor) {
    // Without a context or a navigator nothing opens, and the caller isn't told.
    Navigator* navigator = context ? Navigator::of(context) : nullptr;
    if (!navigator) {
        return;
    }
    chooseItemType(
        *navigator, types,
        boundTo(context, [folder = std::move(folder), makeEditor = std::move(makeEditor),
                          navigator = QPointer<Navigator>(navigator)](std::optional<CipherType> type) {
            // The navigator is held weakly and may have been destroyed while the dialog was open.
            if (!type || !navigator) {
                return;
            }
            // The empty item serves only to supply the route's type and folder; the item itself
            // isn't handed on.
            navigator->push(makeEditor(newItemEditorArguments(emptyItemOfType(*type, folder))));
        }));
}
} // namespace

void showSidebarNewItemChooser(QWidget* context, std::shared_ptr<const VaultHomeContext> home,
                               LoadedStatePtr state) {
    // The folder is worked out before the dialog opens, so changes made meanwhile don't affect it.
    // The lambda's shared pointer keeps the home context alive until the editor is made.
    chooseThenEdit(
        context, sidebarChooserTypes(), sidebarStartingFolder(state.get()),
        [home](const ItemEditorRoute& arguments) { return home->routes.create(arguments, nullptr); });
}

void showNewItemTypeChooser(QWidget* context, std::shared_ptr<const RouteRegistry> routes) {
    chooseThenEdit(context, shortcutChooserTypes(), std::nullopt,
                   [routes](const ItemEditorRoute& arguments) { return routes->create(arguments, nullptr); });
}

} // namespace kelvory
