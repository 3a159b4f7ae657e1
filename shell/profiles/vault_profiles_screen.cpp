/*
 * Lists the vault profiles as cards and starts creating, editing and deleting them. render()
 * throws the whole column away and builds it again from the notifiers' current values, both when
 * the profiles change and when the texts are bound, so a tile is never updated in place. Tiles
 * know nothing of the notifiers: they report through two callbacks, which lead to openEditor() and
 * deleteProfileConfirmed().
 */
#include "shell/profiles/vault_profiles_screen.h"

#include "shell/profiles/profile_choices.h"
#include "shell/profiles/profile_widgets.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/brand_widgets.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/empty_state_placeholder.h"
#include "kit/widgets/page_widgets.h"

#include "platform/run_for.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_profiles_notifier.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvory {

namespace {

const QString kTag = QStringLiteral("VaultProfilesScreen");

// Plain text keeps markup in a folder name literal. HexArgb puts the alpha first, as Qt style
// sheets expect: alpha 120 is 0x78, so the border colour starts with #78.
QLabel* chip(QWidget* parent, const QString& text, const QColor& color) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("folderChip"));
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(
        QStringLiteral("QLabel { border: 1px solid %1; border-radius: 8px; padding: 2px 8px; color: %2; }")
            .arg(withAlpha(color, 120).name(QColor::HexArgb), color.name(QColor::HexArgb)));
    QFont small = label->font();
    small.setPixelSize(12);
    label->setFont(small);
    return label;
}

QToolButton* tileButton(QWidget* parent, const char* name, IconGlyph glyph, const QColor& color,
                        const QString& tooltip) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setProperty(roles::kProperty, QString::fromLatin1(roles::kIconButton));
    button->setIconSize(QSize(20, 20));
    button->setIcon(glyphIcon(glyph, color, 20));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    return button;
}

} // namespace

// folders may be null, which the screen passes when no vault is loaded; the pointer is read only
// here and not kept. Texts and colours are fixed at construction as well.
VaultProfileTile::VaultProfileTile(const VaultProfile& profile, const QList<VaultFolder>* folders,
                                   std::function<void()> onEdit, std::function<void()> onDelete,
                                   QWidget* parent)
    : QFrame(parent), m_onEdit(std::move(onEdit)) {
    setObjectName(QStringLiteral("profileTile_") + profile.id);
    setProperty(roles::kProperty, QString::fromLatin1(roles::kCard));
    setCursor(Qt::PointingHandCursor);
    const auto l = AppLocalizations::of(parent);
    const ColorScheme& scheme = currentScheme();
    const QColor color = QColor::fromRgba(static_cast<QRgb>(profile.colorValue));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 8, 12);
    row->setSpacing(16);
    auto* avatar = makeIconLabel(profileIconFor(profile.iconCodePoint), 22, this, color);
    avatar->setObjectName(QStringLiteral("profileAvatar"));
    avatar->setFixedSize(40, 40);
    avatar->setAlignment(Qt::AlignCenter);
    QColor tint = color;
    tint.setAlpha(48);
    // A radius of half the 40 px side turns the label into a circle.
    avatar->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border-radius: 20px; }").arg(tint.name(QColor::HexArgb)));
    row->addWidget(avatar, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(0);
    auto* name = new QLabel(profile.name, this);
    name->setObjectName(QStringLiteral("profileName"));
    name->setTextFormat(Qt::PlainText);
    QFont bold = name->font();
    bold.setWeight(QFont::DemiBold);
    name->setFont(bold);
    text->addWidget(name);
    text->addSpacing(4);
    m_summary = new QLabel(profileSummary(profile, *l), this);
    m_summary->setObjectName(QStringLiteral("profileSummary"));
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    m_summary->setProperty(roles::kProperty, QString::fromLatin1(roles::kMuted));
    text->addWidget(m_summary);
    if (folders != nullptr) {
        const QHash<QString, VaultFolder> byId = vaultFoldersById(*folders);
        // QSet has no fixed order, so the ids are sorted to keep the chips in the same places on
        // each render. The order is by id, not by folder name.
        QStringList ids(profile.folderIds.begin(), profile.folderIds.end());
        std::sort(ids.begin(), ids.end());
        QList<QLabel*> chips;
        int missing = 0;
        // With ids a, b and c and a vault that has just a and c, this gives two chips and missing
        // = 1.
        for (const QString& id : ids) {
            if (auto it = byId.constFind(id); it != byId.constEnd()) {
                chips << chip(this, it->name, scheme.onSurfaceVariant);
            } else {
                ++missing;
            }
        }
        // The "+n" chip only follows named chips: the example above adds "+1", while a profile
        // with no id found in the vault gets no chip row.
        if (!chips.isEmpty()) {
            if (missing > 0) {
                auto* extra = chip(this, QStringLiteral("+%1").arg(missing), scheme.error);
                extra->setObjectName(QStringLiteral("missingFoldersChip"));
                chips << extra;
            }
            text->addSpacing(6);
            auto* wrap = new QHBoxLayout;
            wrap->setSpacing(4);
            for (QLabel* c : chips) {
                wrap->addWidget(c);
            }
            wrap->addStretch(1);
            text->addLayout(wrap);
            m_chips = chips;
        }
    }
    row->addLayout(text, 1);
    auto* edit = tileButton(this, "editProfileButton", icons::edit, scheme.onSurfaceVariant, l->edit());
    auto* remove = tileButton(this, "deleteProfileButton", icons::deleteIcon, scheme.error, l->delete_());
    row->addWidget(edit, 0, Qt::AlignVCenter);
    row->addWidget(remove, 0, Qt::AlignVCenter);
    // The edit callback is a member because a tap on the card needs it too; the delete callback
    // has one user and moves into its handler.
    connect(edit, &QToolButton::clicked, this, [this] { m_onEdit(); });
    connect(remove, &QToolButton::clicked, this, [onDelete = std::move(onDelete)] { onDelete(); });
}

QStringList VaultProfileTile::chipTexts() const {
    QStringList out;
    for (const QLabel* c : m_chips) {
        out << c->text();
    }
    return out;
}

QString VaultProfileTile::summary() const {
    return m_summary->text();
}

// A button keeps its own mouse events, so a click on delete doesn't open the editor, while the
// labels pass theirs on to the card. The release also arrives when the pointer was dragged off the
// card after the press, and the rect() test drops that case.
void VaultProfileTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        m_onEdit();
    }
}

VaultProfilesScreen::VaultProfilesScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_profiles(container.read(VaultProfilesProvider)),
      m_vault(container.read(VaultStateProvider)) {
    setObjectName(QStringLiteral("VaultProfilesScreen"));
    QWidget* bar = profilePageBar(this, &m_title);
    auto* content = new QWidget;
    // m_column has to exist before bindTexts is reached, since the callback there calls render(),
    // which fills it.
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(8);
    auto* page = new QWidget;
    m_add = new QPushButton(this);
    m_add->setObjectName(QStringLiteral("newProfileButton"));
    m_add->setProperty(roles::kProperty, QString::fromLatin1(roles::kFilledButton));
    m_add->setIcon(themedIcon(icons::add, &ColorScheme::onPrimary, 20));
    Column{Cell{content, 1}, Row{Stretch{1}, m_add}.margins(0, 8, 0, 0)}.margins(0).attachTo(page);
    fillFormPage(this, bar, page, PanelPlacement::top);
    connect(m_add, &QPushButton::clicked, this, [this] { openEditor(std::nullopt); });
    connect(m_profiles.get(), &VaultProfilesNotifier::changed, this, &VaultProfilesScreen::render);
    bindTexts(this, [this](const AppLocalizations& l) {
        m_title->setText(l.vaultProfiles());
        m_add->setText(l.newProfile());
        m_add->setAccessibleName(l.newProfile());
        render();
    });
}

// The search is recursive: tiles are created as children of the screen, but the layout moves them
// under its content widget.
QList<VaultProfileTile*> VaultProfilesScreen::tiles() const {
    return findChildren<VaultProfileTile*>();
}

void VaultProfilesScreen::render() {
    // takeAt() hands over the layout item without deleting its widget, so both are released here;
    // spacers have no widget. deleteLater() waits until control is back in the event loop, so a
    // tile whose handler is still running isn't destroyed under it.
    while (QLayoutItem* item = m_column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->deleteLater();
        }
        delete item;
    }
    const VaultProfiles profiles = m_profiles->value().value_or(VaultProfiles{});
    if (profiles.profiles.isEmpty()) {
        m_column->addWidget(new EmptyStatePlaceholder([this] { openEditor(std::nullopt); }));
        m_column->addStretch(1);
        return;
    }
    const auto l = AppLocalizations::of(this);
    auto* intro = new QLabel(l->profilesIntro());
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    intro->setProperty(roles::kProperty, QString::fromLatin1(roles::kMuted));
    m_column->addWidget(intro);
    // folders points into state, so state has to stay in scope until the last tile is built.
    const auto state = m_vault->currentLoadedState();
    const QList<VaultFolder>* folders = state ? &state->folders : nullptr;
    // Each callback holds its own copy of the profile, as the list is local to render() while the
    // tiles live on.
    for (const VaultProfile& profile : profiles.profiles) {
        m_column->addWidget(new VaultProfileTile(
            profile, folders, [this, profile] { openEditor(profile); },
            [this, profile] { deleteProfileConfirmed(profile); }, this));
    }
    m_column->addSpacing(80);
    m_column->addStretch(1);
}

// Just the id travels with the route, and an empty one stands for a new profile.
void VaultProfilesScreen::openEditor(const std::optional<VaultProfile>& profile) {
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->push(VaultProfileEditorRoute{.id = profile ? profile->id : QString()});
    }
}

void VaultProfilesScreen::deleteProfileConfirmed(const VaultProfile& profile) {
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    // By the time the answer comes, this screen or the tile whose callback holds `profile` may be
    // gone. The handler therefore keeps the notifier alive and has its own copy of the id, and the
    // deletion runs under the application object rather than under this screen.
    auto profiles = m_profiles;
    const QString id = profile.id;
    ConfirmDialog::ask(*navigator, l->deleteProfileQuestion(), l->confirmRemoveProfileNamed(profile.name),
                       l->delete_(), true, [profiles, id](bool confirmed) {
                           if (confirmed) {
                               runFor(QCoreApplication::instance(), profiles->deleteProfile(id), kTag);
                           }
                       });
}

} // namespace kelvory
