/*
 * Declares the detail section for an item's login, drawn through the shared TypeSection interface
 * with a TOTP view.
 */
#pragma once

#include "platform/provider_container.h"
#include "shell/item/item_detail_sections.h"

#include <QPointer>

class QVBoxLayout;

namespace kelvory {

class TotpCodeView;

class LoginDetailSection : public TypeSection {
    Q_OBJECT
public:
    LoginDetailSection(ProviderContainer& container, DetailActions actions, QWidget* parent = nullptr);
    void render(const VaultItem& item, const QSet<QString>& revealedKeys) override;

private:
    ProviderContainer& m_container;
    DetailActions m_actions;
    QVBoxLayout* m_rows;
    // Guarded pointer: it reads null once the view is deleted.
    QPointer<TotpCodeView> m_totp;
};

} // namespace kelvory
