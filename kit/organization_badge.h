#pragma once

#include "core/vault_item.h"
#include "kit/kit_chip.h"
#include "l10n/app_localizations.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelvory {

// What an organisation item's badge reads: the name of the first collection of its
// organisation in the vault's list, else the generic "Organization".
QString organizationLabel(const QString& organizationId, const QList<VaultCollection>& collections,
                          const AppLocalizations& l);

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
