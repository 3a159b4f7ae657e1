/*
 * Maps an item's type to its colour, icon and words, and builds the small chips that show a type
 * or an organisation. The lookups are switches over CipherType without a default, so a compiler
 * can warn when a new type has no case; the return after a switch serves such values. Both chips
 * derive from KitChip, which lays out icon and text once. They keep what they were given, so that
 * relabel() can form the text again in another language.
 */
#include "kit/item_type.h"
#include "kit/item_type_chip.h"
#include "kit/kit_chip.h"
#include "kit/organization_badge.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/texts.h"
#include "kit/theme.h"

#include <QLabel>

namespace kelvory {

QColor itemTypeColor(CipherType type, const ColorScheme& scheme) {
    switch (type) {
    case CipherType::login:
        return scheme.primary;
    case CipherType::secureNote:
        return scheme.secondary;
    case CipherType::card:
        // A scheme may come without a tertiary colour; cards then share the secure notes' colour
        // instead of getting an invalid one.
        return scheme.tertiary.isValid() ? scheme.tertiary : scheme.secondary;
    case CipherType::identity:
        // Fixed colours, not taken from the scheme: identities and SSH keys look the same in each
        // theme.
        return QColor(0x00, 0x96, 0x88); // Material teal 500
    case CipherType::sshKey:
        return QColor(0x3f, 0x51, 0xb5); // Material indigo 500
    }
    return scheme.primary;
}

QColor itemTypeColor(CipherType type) {
    return itemTypeColor(type, currentScheme());
}

IconGlyph itemTypeIcon(CipherType type) {
    switch (type) {
    case CipherType::login:
        return icons::key;
    case CipherType::secureNote:
        return icons::note;
    case CipherType::card:
        return icons::creditCard;
    case CipherType::identity:
        return icons::personOutline;
    case CipherType::sshKey:
        return icons::vpnKey;
    }
    return icons::key;
}

QString itemTypePluralLabel(CipherType type, const AppLocalizations& l) {
    switch (type) {
    case CipherType::login:
        return l.logins();
    case CipherType::secureNote:
        return l.secureNotes();
    case CipherType::card:
        return l.cards();
    case CipherType::identity:
        return l.identities();
    case CipherType::sshKey:
        return l.sshKeys();
    }
    return {};
}

QString itemTypeName(CipherType type, const AppLocalizations& l) {
    switch (type) {
    case CipherType::login:
        return l.loginType();
    case CipherType::secureNote:
        return l.secureNote();
    case CipherType::card:
        return l.card();
    case CipherType::identity:
        return l.identity();
    case CipherType::sshKey:
        return l.sshKey();
    }
    return {};
}

// The order of the list decides: with collections A and B of one organisation, in that order, the
// label is A's name. An empty list, or one without a match, gives the localised general word.
QString organizationLabel(const QString& organizationId, const QList<VaultCollection>& collections,
                          const AppLocalizations& l) {
    for (const VaultCollection& c : collections) {
        if (c.organizationId == organizationId) {
            return c.name;
        }
    }
    return l.organization();
}

KitChip::KitChip(const char* objectName, std::optional<IconGlyph> icon, QWidget* parent) : QFrame(parent) {
    setObjectName(QString::fromLatin1(objectName));
    setProperty(roles::kProperty, roles::kChip);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    QLabel* glyph = nullptr;
    if (icon) {
        // Muted through the style sheet's role, so the icon follows a theme change.
        glyph = makeIconLabel(*icon, 12, this);
        glyph->setProperty(roles::kProperty, roles::kMuted);
    }
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("chipText"));
    m_text->setTextFormat(Qt::PlainText);
    QFont f = m_text->font();
    // 11 pt in pixels at 96 dpi: 11 * 4 / 3 is 44 / 3, which integer division makes 14.
    // Multiplying first matters, as 4 / 3 alone would be 1.
    f.setPixelSize(11 * 4 / 3);
    m_text->setFont(f);
    // The glyph is null for a chip without an icon; addToBox() passes over null widgets, so the
    // text then stands alone.
    Row{glyph, m_text}.margins(6, 1, 8, 1).spacing(3).attachTo(this);
}

QString KitChip::text() const {
    return m_text->text();
}

void KitChip::setText(const QString& text) {
    m_text->setText(text);
}

ItemTypeChip::ItemTypeChip(QWidget* parent) : KitChip("itemTypeChip", std::nullopt, parent) {
    bindTexts(this, [this](const AppLocalizations&) { relabel(); });
}

void ItemTypeChip::setType(CipherType type) {
    m_type = type;
    relabel();
}

void ItemTypeChip::relabel() {
    setText(itemTypeName(m_type, *AppLocalizations::of(this)));
}

OrganizationBadge::OrganizationBadge(QWidget* parent)
    : KitChip("organizationBadge", icons::business, parent) {
    // Hidden until setItem() brings an organisation.
    setVisible(false);
    bindTexts(this, [this](const AppLocalizations&) { relabel(); });
}

// The arguments are stored before relabel(), which reads only the members, also when a language
// change calls it later. Without an id the badge hides and its text is emptied. In Qt, showing a
// widget without a parent opens it as a window, so the badge needs a parent by then.
void OrganizationBadge::setItem(const std::optional<QString>& organizationId,
                                const QList<VaultCollection>& collections) {
    m_organizationId = organizationId;
    m_collections = collections;
    setVisible(organizationId.has_value());
    relabel();
}

void OrganizationBadge::relabel() {
    setText(m_organizationId
                ? organizationLabel(*m_organizationId, m_collections, *AppLocalizations::of(this))
                : QString());
}

} // namespace kelvory
