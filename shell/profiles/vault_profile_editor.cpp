/*
 * Draws the icon tiles and colour dots and runs the form that creates or edits a vault profile.
 * The constructor seeds the members from the given profile or from defaults, and clicks then
 * change only those members and the widgets. Icon and colour go through renderChoices(), which
 * redraws the tiles and dots, while folder boxes edit the id set directly. saveProfileFromEditor()
 * gathers the members and the field states into one set of values and hands it over with the
 * notifier, and setSaving() blocks a second save until the first has ended.
 */
#include "shell/profiles/vault_profile_editor.h"
#include "shell/profiles/profile_color_dot.h"
#include "shell/profiles/profile_icon_tile.h"

#include "shell/profiles/profile_choices.h"
#include "shell/profiles/profile_widgets.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/progress_ring.h"
#include "l10n/failure_text.h"

#include "platform/run_for.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_profiles_notifier.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvory {

namespace {

QLabel* heading(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setProperty(roles::kProperty, QString::fromLatin1(roles::kSectionTitle));
    return label;
}

QCheckBox* optionBox(QWidget* parent, const char* name) {
    auto* box = new QCheckBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

} // namespace

ProfileIconTile::ProfileIconTile(IconGlyph glyph, QWidget* parent) : QAbstractButton(parent), m_glyph(glyph) {
    setFixedSize(48, 48);
    setCursor(Qt::PointingHandCursor);
}

void ProfileIconTile::setLook(QColor color, bool selected) {
    m_color = color;
    m_selected = selected;
    update();
}

void ProfileIconTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The selected outline is 2 px wide and centred on the path, so one pixel is kept free on each
    // side; in the 48 px tile the line then covers 0 to 2 and isn't clipped.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(box, 12, 12);
    // Only the chosen tile is tinted, at alpha 40 of 255; the others get a thin outline in the
    // scheme's colour. The glyph takes the profile colour in both cases.
    if (m_selected) {
        QColor tint = m_color;
        tint.setAlpha(40);
        p.fillPath(path, tint);
        p.setPen(QPen(m_color, 2));
    } else {
        p.setPen(QPen(withAlpha(currentScheme().outline, 100), 1));
    }
    p.drawPath(path);
    p.setFont(iconFont(24));
    p.setPen(m_color);
    p.drawText(rect(), Qt::AlignCenter, m_glyph.text());
}

ProfileColorDot::ProfileColorDot(QRgb color, QWidget* parent) : QAbstractButton(parent), m_color(color) {
    setFixedSize(44, 44);
    setCursor(Qt::PointingHandCursor);
}

void ProfileColorDot::setSelected(bool selected) {
    m_selected = selected;
    update();
}

void ProfileColorDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = QColor::fromRgba(m_color);
    // The 36 px dot sits in the middle of the 44 px widget, which leaves 4 px on each side for the
    // glow.
    const QRectF dot(4, 4, 36, 36);
    if (m_selected) {
        QColor glow = color;
        glow.setAlpha(140);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(dot.adjusted(-4, -4, 4, 4));
    }
    p.setBrush(color);
    p.setPen(m_selected ? QPen(Qt::white, 3) : Qt::NoPen);
    // A pen is centred on the edge it draws. Shrinking the 36 px dot by 1.5 px a side gives 33 px,
    // and the 3 px ring brings the outside back to 36 px, so selecting a dot doesn't change its
    // size.
    p.drawEllipse(m_selected ? dot.adjusted(1.5, 1.5, -1.5, -1.5) : dot);
    if (m_selected) {
        p.setFont(iconFont(18));
        p.setPen(Qt::white);
        p.drawText(dot, Qt::AlignCenter, icons::check.text());
    }
}

// m_edited is declared before the icon, colour and folder members, so it is already set when they
// read it, and that order has to stay. Without a profile the form starts with the first offered
// icon and colour, no folders, organization items on and items without a folder off.
VaultProfileEditor::VaultProfileEditor(ProviderContainer& container, std::optional<VaultProfile> profile,
                                       QWidget* parent)
    : QWidget(parent), m_profiles(container.read(VaultProfilesProvider)), m_edited(std::move(profile)),
      m_iconCodePoint(m_edited ? m_edited->iconCodePoint : profileIconChoices().front().codePoint),
      m_colorValue(m_edited ? m_edited->colorValue : profileColorChoices().front()),
      m_folderIds(m_edited ? m_edited->folderIds : QSet<QString>()) {
    setObjectName(QStringLiteral("VaultProfileEditor"));
    auto* saveSlot = new QWidget(this);
    m_save = new QPushButton(saveSlot);
    m_save->setObjectName(QStringLiteral("saveProfileButton"));
    m_save->setProperty(roles::kProperty, QString::fromLatin1(roles::kTextButton));
    m_saveRing = new ProgressRing(16, saveSlot);
    m_saveRing->hide();
    Row{m_saveRing, m_save}.margins(0).attachTo(saveSlot);
    QWidget* bar = profilePageBar(this, &m_title, saveSlot);

    auto* content = new QWidget;
    auto* nameCaption = new QLabel(content);
    nameCaption->setTextFormat(Qt::PlainText);
    nameCaption->setProperty(roles::kProperty, QString::fromLatin1(roles::kMuted));
    m_name = new QLineEdit(content);
    m_name->setObjectName(QStringLiteral("profileNameField"));
    m_name->setText(m_edited ? m_edited->name : QString());
    auto* badge = addFieldIcon(m_name, themedIcon(icons::badge, &ColorScheme::onSurfaceVariant, 20));
    badge->setEnabled(false);

    auto* iconHeading = heading(content, "iconHeading");
    std::vector<LayoutItem> iconTiles;
    // m_icons keeps the order of profileIconChoices(), because renderChoices() and the text
    // callback match tile and choice by index.
    for (const ProfileIconChoice& choice : profileIconChoices()) {
        auto* tile = new ProfileIconTile(choice.glyph, content);
        tile->setObjectName(QStringLiteral("profileIcon_%1").arg(choice.codePoint));
        iconTiles.emplace_back(tile);
        m_icons << tile;
        const qint64 codePoint = choice.codePoint;
        connect(tile, &QAbstractButton::clicked, this, [this, codePoint] {
            m_iconCodePoint = codePoint;
            renderChoices();
        });
    }
    auto* colorHeading = heading(content, "colorHeading");
    std::vector<LayoutItem> colorDots;
    for (const QRgb color : profileColorChoices()) {
        auto* dot = new ProfileColorDot(color, content);
        dot->setObjectName(QStringLiteral("profileColor_%1").arg(color, 8, 16, QLatin1Char('0')));
        colorDots.emplace_back(dot);
        m_colors << dot;
        connect(dot, &QAbstractButton::clicked, this, [this, color] {
            m_colorValue = color;
            renderChoices();
        });
    }

    auto* optionsHeading = heading(content, "optionsHeading");
    auto* options = new SectionCard(QString(), content);
    m_noFolder = optionBox(options, "includeNoFolder");
    m_noFolder->setChecked(m_edited ? m_edited->includeNoFolder : false);
    QLabel* noFolderHint = plainLabel(options, nullptr, roles::kMuted);
    m_orgs = optionBox(options, "includeOrgs");
    m_orgs->setChecked(m_edited ? m_edited->includeOrgs : true);
    QLabel* orgsHint = plainLabel(options, nullptr, roles::kMuted);
    append(options->contentLayout(), {m_noFolder, noFolderHint, makeDivider(options), m_orgs, orgsHint});

    auto* foldersHeading = heading(content, "foldersHeading");
    QLabel* foldersHint = plainLabel(content, nullptr, roles::kMuted);
    // The folders are read once, while the page is built. An unloaded vault and a vault without
    // folders both give an empty list and so lead to the same text.
    const auto state = container.read(VaultStateProvider)->currentLoadedState();
    const QList<VaultFolder> folders = state ? sortedVaultFolders(state->folders) : QList<VaultFolder>();
    QLabel* noFolders = nullptr;
    SectionCard* folderCard = nullptr;
    if (folders.isEmpty()) {
        noFolders = plainLabel(content, "noFoldersText", roles::kMuted);
        noFolders->setContentsMargins(0, 16, 0, 16);
    } else {
        folderCard = new SectionCard(QString(), content);
        for (const VaultFolder& folder : folders) {
            auto* box = new QCheckBox(folder.name, folderCard);
            box->setObjectName(QStringLiteral("profileFolder_") + folder.id);
            box->setChecked(m_folderIds.contains(folder.id));
            folderCard->contentLayout()->addWidget(box);
            m_folderBoxes << box;
            const QString id = folder.id;
            // Only folders with a box can change the set. If it holds a and x and just a has a
            // box, unticking a leaves x, which is saved again.
            connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
                if (on) {
                    m_folderIds.insert(id);
                } else {
                    m_folderIds.remove(id);
                }
            });
        }
    }
    // Just one of noFolders and folderCard exists; the other is passed as null. Six 48 px tiles
    // with 8 px gaps need 328 px a row, five 44 px dots with 6 px gaps 244 px.
    Column{
        nameCaption,
        Space{4},
        m_name,
        Space{24},
        iconHeading,
        Space{8},
        Grid(std::move(iconTiles)).wrapAt(6).spacing(8),
        Space{24},
        colorHeading,
        Space{8},
        Grid(std::move(colorDots)).wrapAt(5).spacing(6),
        Space{24},
        optionsHeading,
        Space{8},
        options,
        Space{24},
        foldersHeading,
        Space{4},
        foldersHint,
        Space{8},
        noFolders,
        folderCard,
        Space{40},
        Stretch{1},
    }
        .margins(0)
        .spacing(0)
        .attachTo(content);
    fillFormPage(this, bar, content, PanelPlacement::top);

    connect(m_save, &QPushButton::clicked, this, &VaultProfileEditor::saveProfileFromEditor);
    bindTexts(this, [=, this](const AppLocalizations& l) {
        m_title->setText(m_edited ? l.editProfile() : l.newProfile());
        m_save->setText(l.save());
        nameCaption->setText(l.nameLabel());
        m_name->setPlaceholderText(l.profileNameHint());
        setFieldName(m_name, l.nameLabel());
        iconHeading->setText(l.icon());
        colorHeading->setText(l.color());
        optionsHeading->setText(l.options());
        m_noFolder->setText(l.includeItemsWithoutFolder());
        noFolderHint->setText(l.profileNoFolderItemsHint());
        m_orgs->setText(l.includeOrganizationItems());
        orgsHint->setText(l.profileOrgItemsAlwaysShown());
        foldersHeading->setText(l.foldersLabel());
        foldersHint->setText(l.profileSelectFolders());
        if (noFolders != nullptr) {
            noFolders->setText(l.profileNoFolders());
        }
        for (int i = 0; i < m_icons.size(); ++i) {
            // `name` is a pointer to a member function of AppLocalizations, called on l. The
            // colour loop does the same with profileColorNames(), which needs an entry for each
            // offered colour in the same order.
            const QString name = (l.*profileIconChoices()[static_cast<std::size_t>(i)].name)();
            m_icons[i]->setToolTip(name);
            m_icons[i]->setAccessibleName(name);
        }
        for (int i = 0; i < m_colors.size(); ++i) {
            const QString name = (l.*profileColorNames()[static_cast<std::size_t>(i)])();
            m_colors[i]->setToolTip(name);
            m_colors[i]->setAccessibleName(name);
        }
    });
    // Gives tiles and dots their first look, so it comes after both lists are filled.
    renderChoices();
}

// Compares the current values with each offered choice, so a stored value that isn't offered marks
// no tile or dot. The icon tiles are drawn in the chosen colour, which is why a colour click has
// to refresh them too.
void VaultProfileEditor::renderChoices() {
    const QColor color = QColor::fromRgba(static_cast<QRgb>(m_colorValue));
    for (int i = 0; i < m_icons.size(); ++i) {
        m_icons[i]->setLook(color, profileIconChoices()[i].codePoint == m_iconCodePoint);
    }
    for (int i = 0; i < m_colors.size(); ++i) {
        // The unsigned colour is widened to 64 bits before the comparison: opaque black,
        // 0xff000000, becomes 4278190080, whereas a signed 32-bit value would be negative.
        m_colors[i]->setSelected(static_cast<qint64>(profileColorChoices()[i]) == m_colorValue);
    }
}

// Swaps the button for the ring in the same slot of the bar and sets the flag that
// saveProfileFromEditor() tests.
void VaultProfileEditor::setSaving(bool saving) {
    m_saving = saving;
    m_save->setEnabled(!saving);
    m_save->setVisible(!saving);
    m_saveRing->setVisible(saving);
}

void VaultProfileEditor::saveProfileFromEditor() {
    // This method is public, so a call can arrive without the button, and disabling the button
    // alone wouldn't stop it.
    if (m_saving) {
        return;
    }
    ProfileEditorValues values;
    values.edited = m_edited;
    values.nameField = m_name->text();
    values.iconCodePoint = m_iconCodePoint;
    values.colorValue = m_colorValue;
    values.folderIds = m_folderIds;
    values.includeNoFolder = m_noFolder->isChecked();
    values.includeOrgs = m_orgs->isChecked();
    // Trimming serves the test only: three spaces count as no name, while "  Work " goes on with
    // its spaces. The return comes before setSaving(), so the form stays editable.
    if (values.nameField.trimmed().isEmpty()) {
        if (SnackBarHost* host = SnackBarHost::of(this)) {
            host->showMessage(AppLocalizations::of(this)->nameRequired());
        }
        return;
    }
    setSaving(true);
    // The namespace is spelled out because the member of the same name hides the free function.
    runFor(
        this, kelvory::saveProfileFromEditor(*m_profiles, std::move(values)),
        [this] {
            setSaving(false);
            if (Navigator* navigator = Navigator::of(this)) {
                // Another page may be on top by the time the save ends; without this test pop()
                // would close that page instead.
                if (navigator->currentPage() == this) {
                    navigator->pop();
                }
            }
        },
        [this](const Failure& failure) {
            setSaving(false);
            if (SnackBarHost* host = SnackBarHost::of(this)) {
                host->showError(failureText(*AppLocalizations::of(this), failure));
            }
        });
}

} // namespace kelvory
