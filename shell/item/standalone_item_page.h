#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <memory>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace kelvory {

class StandaloneVaultController;

// The standalone vault's read-only detail of one item: name with favourite, edit and delete,
// the type, then every present value as a MaskedValueField (masked ones behind the re-prompt
// on every reveal and copy), the TOTP code and the notes.
class StandaloneItemDetail : public QWidget {
    Q_OBJECT
public:
    StandaloneItemDetail(ProviderContainer& container, VaultItem item, QWidget* parent = nullptr);

    void setItem(VaultItem item);
    const VaultItem& item() const { return m_item; }

private:
    void rebuild();
    QCoro::Task<bool> checkStandaloneReprompt();
    QCoro::Task<> toggleStandaloneFavorite();
    QCoro::Task<> editStandaloneItem();
    void deleteStandaloneItemConfirmed();
    QCoro::Task<> deleteConfirmed(QString id);

    ProviderContainer& m_container;
    std::shared_ptr<StandaloneVaultController> m_controller;
    VaultItem m_item;
    QLabel* m_name;
    QToolButton* m_favorite;
    QToolButton* m_edit;
    QToolButton* m_delete;
    QLabel* m_type;
    QVBoxLayout* m_fields;
};

// The route "StandaloneItemPage" ({"id": item id, "page": false to leave out the bar with the
// name and the back button}): the detail of the item with that id, read again from the
// standalone vault's state on every change, so an edit or a favourite shows at once.
class StandaloneItemPage : public QWidget {
    Q_OBJECT
public:
    StandaloneItemPage(ProviderContainer& container, QString id, bool page, QWidget* parent = nullptr);
    StandaloneItemDetail* detail() const { return m_detail; }

private:
    void follow();

    ProviderContainer& m_container;
    std::shared_ptr<StandaloneVaultController> m_controller;
    QString m_id;
    QLabel* m_title = nullptr;
    QVBoxLayout* m_body;
    QPointer<StandaloneItemDetail> m_detail;
    QPointer<QWidget> m_placeholder;
    std::shared_ptr<const VaultItem> m_shown;
};

} // namespace kelvory
