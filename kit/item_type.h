#pragma once

#include "core/vault_item.h"
#include "kit/color_scheme.h"
#include "kit/icons.h"
#include "l10n/app_localizations.h"

#include <QColor>
#include <QFrame>
#include <QList>
#include <QString>

#include <optional>

class QLabel;

namespace kelvory {

// The marks of an item's type that rows, headers, choosers and the editor share.
QColor itemTypeColor(CipherType type, const ColorScheme& scheme);
QColor itemTypeColor(CipherType type); // in the theme shown
IconGlyph itemTypeIcon(CipherType type);
// The singular type name ("Login", "Secure note", …).
QString itemTypeName(CipherType type, const AppLocalizations& l);
// The filter and chooser label ("Logins", "Secure notes", …).
QString itemTypePluralLabel(CipherType type, const AppLocalizations& l);

// What an organisation item's badge reads: the name of the first collection of its
// organisation in the vault's list, else the generic "Organization".
QString organizationLabel(const QString& organizationId, const QList<VaultCollection>& collections,
                          const AppLocalizations& l);

// An outlined chip of compact density: an optional 12 px icon and a label at 11 pt.
class KitChip : public QFrame {
    Q_OBJECT
public:
    QString text() const;

protected:
    KitChip(const char* objectName, std::optional<IconGlyph> icon, QWidget* parent);
    void setText(const QString& text);

private:
    QLabel* m_text;
};

// The type's singular name in a chip, re-applied when the language changes.
class ItemTypeChip : public KitChip {
    Q_OBJECT
public:
    explicit ItemTypeChip(QWidget* parent = nullptr);
    void setType(CipherType type);
    CipherType type() const { return m_type; }

private:
    void relabel();

    CipherType m_type = CipherType::login;
};

// The organisation of an item in a chip with the business icon; hidden for an item without
// one. The caller hands it the vault's collections whenever they change.
class OrganizationBadge : public KitChip {
    Q_OBJECT
public:
    explicit OrganizationBadge(QWidget* parent = nullptr);
    void setItem(const std::optional<QString>& organizationId, const QList<VaultCollection>& collections);

private:
    void relabel();

    std::optional<QString> m_organizationId;
    QList<VaultCollection> m_collections;
};

} // namespace kelvory
