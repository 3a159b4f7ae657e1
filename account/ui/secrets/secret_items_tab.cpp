/*
 * Shows secrets as cards and carries out what the user picks on them, in a tab of its own or on a
 * project's page. SecretItemsList passes its notifier's state to the frame together with a
 * function that builds a SecretTile for a secret. A tile reveals and copies its value by itself,
 * but sends menu choices up to act, which opens the edit dialog or asks before deleting. Changes
 * go through the notifier, whose changed signal leads back to render, so the cards are not edited
 * in place.
 */
#include "account/ui/secrets/secret_items_tab.h"
#include "account/ui/secrets/project_secrets_screen.h"
#include "account/ui/secrets/secret_tile.h"

#include "account/secrets/secret_items_notifier.h"
#include "account/ui/account_widgets.h"
#include "account/ui/secrets/card_menu_button.h"
#include "account/ui/secrets/secret_edit_dialog.h"
#include "account/ui/secrets/secrets_list_frame.h"
#include "account/ui/secrets/secrets_widgets.h"

#include "core/clipboard_service.h"
#include "kit/fonts.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/elided_label.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/screen_background.h"

#include "platform/run_for.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

SecretTile::SecretTile(ProviderContainer& container, const SecretItem& secret, QWidget* parent)
    : QFrame(parent), m_container(container), m_secret(secret), m_menu(new CardMenuButton(this)) {
    setObjectName(QStringLiteral("secretTile"));
    setRole(this, roles::kCard);
    auto* icon = makeIconLabel(icons::key, 20, this);
    setRole(icon, roles::kAccent);
    auto* key = new ElidedLabel(this);
    key->setObjectName(QStringLiteral("secretKey"));
    QFont bold = key->font();
    bold.setWeight(QFont::DemiBold);
    key->setFont(bold);
    key->setFullText(secret.key);
    m_reveal = secretsIconButton(this, "revealSecretButton", icons::visibility);
    connect(m_reveal, &QToolButton::clicked, this, [this] { setRevealed(!m_revealed); });
    m_copy = secretsIconButton(this, "copySecretButton", icons::contentCopy);
    connect(m_copy, &QToolButton::clicked, this, &SecretTile::copyValue);

    m_value = new QLabel(this);
    m_value->setObjectName(QStringLiteral("secretValue"));
    // A label guesses its format by default; plain text keeps a value that looks like markup
    // readable character by character.
    m_value->setTextFormat(Qt::PlainText);
    m_value->setWordWrap(true);
    // What can be selected is the label's text, so while the value is hidden this yields the mask
    // and not the secret.
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = fixedPitchFont(13);
    m_value->setFont(mono);
    // Stays null for a missing or empty note, and the column below is given the null pointer in
    // the label's place.
    QLabel* note = nullptr;
    if (secret.note && !secret.note->isEmpty()) {
        note = plainLabel(this, "secretNote", roles::kMuted);
        QFont small = note->font();
        small.setPixelSize(12);
        note->setFont(small);
        note->setWordWrap(true);
        note->setText(*secret.note);
    }
    Column{Row{icon, Cell{key, 1}, m_reveal, m_copy, m_menu}.spacing(8), m_value, note}
        .margins(16, 8, 8, 12)
        .spacing(4)
        .attachTo(this);
    // The menu reports only the chosen value; the tile adds its secret, so the list need not work
    // out which card was used.
    connect(m_menu, &CardMenuButton::chosen, this,
            [this](const QString& value) { emit menuChosen(value, m_secret); });
    bindTexts(this, [this](const AppLocalizations& l) {
        m_copy->setToolTip(l.copy());
        m_copy->setAccessibleName(l.copy());
        // "edit" and "delete" are the values that SecretItemsList::act compares with, so they must
        // change in both places together. Only the second text of an entry is translated.
        m_menu->setEntries({{QStringLiteral("edit"), l.edit()}, {QStringLiteral("delete"), l.delete_()}});
        m_menu->button()->setToolTip(l.edit() + QStringLiteral(" / ") + l.delete_());
        // Run again with the current state to reword the reveal button's tooltip without showing
        // or hiding the value. It also sets the text of m_value, which the constructor leaves
        // empty.
        setRevealed(m_revealed);
    });
}

// The one place that changes the reveal state, so that icon, tooltip, accessible name and shown
// text stay in step.
void SecretTile::setRevealed(bool revealed) {
    m_revealed = revealed;
    const auto l = AppLocalizations::of(this);
    // Icon and tooltip tell what the next click does, not the present state: a revealed value gets
    // the hide icon.
    setIconGlyph(m_reveal, revealed ? icons::visibilityOff : icons::visibility);
    m_reveal->setToolTip(revealed ? l->hide() : l->show());
    m_reveal->setAccessibleName(m_reveal->toolTip());
    // The label holds the real value only while it is revealed; otherwise it holds the text
    // secretValueMask makes from it.
    m_value->setText(revealed ? m_secret.value : secretValueMask(m_secret.value));
}

void SecretTile::copyValue() {
    // The value leaves the clipboard again after 30 s and is marked as a secret for
    // clipboard managers, as every other secret the app copies.
    const auto clipboard = m_container.read(clipboardServiceProvider);
    // Takes the value from the secret and not from the label, so copying works while the mask is
    // showing.
    runFor(
        this, clipboard->copyWithAutoClear(m_secret.value),
        [this] { showSecretsMessage(this, AppLocalizations::of(this)->copiedToClipboard()); },
        [this](const Failure& failure) { showSecretsError(this, failure); });
}

// projectId picks the notifier and is also handed to the edit dialog, so a secret added here
// starts in this project and is saved through the same list.
SecretItemsList::SecretItemsList(ProviderContainer& container, std::optional<QString> projectId,
                                 QWidget* parent)
    : QWidget(parent), m_container(container), m_projectId(std::move(projectId)),
      m_list(watch(container, secretItemsProvider, m_projectId)),
      m_frame(new SecretsListFrame("newSecretButton", icons::add, this)) {
    Column{m_frame}.margins(0).attachTo(this);
    connect(m_frame->actionButton(), &QPushButton::clicked, this,
            [this] { openSecretEditDialog(this, m_container, m_projectId, std::nullopt); });
    connect(m_frame, &SecretsListFrame::refreshRequested, this,
            [this] { runFor(this, m_list->refreshSecrets(), QStringLiteral("SecretItemsList")); });
    connect(m_list.get(), &SecretsListSignals::changed, this, &SecretItemsList::render);
    bindTexts(this, [this](const AppLocalizations& l) {
        m_frame->actionButton()->setText(buttonText(l.newSecret()));
        m_frame->actionButton()->setAccessibleName(l.newSecret());
        m_frame->emptyLabel()->setText(l.noSecretsYet());
    });
    // The changed signal only reports later changes, so the state the list already has is drawn
    // once here.
    render();
}

// Whether a value is revealed is kept in its tile, so a newly built tile does not take that over
// from an earlier one for the same secret.
void SecretItemsList::render() {
    m_frame->render(m_list->state(), [this](const SecretItem& secret) {
        auto* tile = new SecretTile(m_container, secret);
        connect(tile, &SecretTile::menuChosen, this, &SecretItemsList::act);
        return tile;
    });
}

void SecretItemsList::act(const QString& value, const SecretItem& secret) {
    if (value == QLatin1String("edit")) {
        openSecretEditDialog(this, m_container, m_projectId, secret);
        return;
    }
    auto* navigator = Navigator::of(this);
    // An unknown value is ignored, and without a navigator there is no way to ask, so nothing is
    // deleted.
    if (value != QLatin1String("delete") || !navigator) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    // The answer comes later, so the callback is bound to this list and captures the id by value:
    // secret is a reference that may be gone by then.
    ConfirmDialog::ask(*navigator, l->deleteSecret(), l->confirmDeleteSecretNamed(secret.key), l->delete_(),
                       true, boundTo(this, [this, id = secret.id](bool yes) {
                           if (!yes) {
                               return;
                           }
                           // Success needs no step here, since the cards are drawn from the
                           // notifier's state in render; a failure is shown as a message.
                           runFor(
                               this, m_list->deleteSecret(id), [] {},
                               [this](const Failure& failure) { showSecretsError(this, failure); });
                       }));
}

// The same list without a project id, so a secret added from it starts with no project chosen.
SecretItemsTab::SecretItemsTab(ProviderContainer& container, QWidget* parent)
    : SecretItemsList(container, std::nullopt, parent) {
    setObjectName(QStringLiteral("SecretItemsTab"));
}

ProjectSecretsScreen::ProjectSecretsScreen(ProviderContainer& container, SecretsProject project,
                                           QWidget* parent)
    : QWidget(parent), m_project(std::move(project)) {
    setObjectName(QStringLiteral("ProjectSecretsScreen"));
    m_appBar = makeAccountAppBar(this);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    // Reads m_project because the project parameter has already been moved from. The stretch of 1
    // gives the list the height the app bar leaves over.
    column->addWidget(new SecretItemsList(container, m_project.id, body), 1);
    Column{new ScreenBackground(body, this)}.margins(0).attachTo(this);
    // The title goes through projectDisplayName, which needs the localizations, so it is set with
    // the other texts and not just once.
    bindTexts(this, [this](const AppLocalizations& l) {
        m_appBar->setTitle(projectDisplayName(l, m_project.name));
    });
}

} // namespace kelvory
