#pragma once

#include "kit/icons.h"
#include "l10n/app_localizations.h"
#include "shell/vault/vault_context.h"
#include "shell/vault/vault_sidebar.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QStackedLayout;

namespace kelvory {

class VaultNotifier;

// The detail pane of a wide home: "Select an item" while nothing is selected, a progress
// indicator while the selected item is still being decrypted, then the item's page.
class NoItemSelectedView : public QWidget {
    Q_OBJECT
public:
    explicit NoItemSelectedView(QWidget* parent = nullptr);

private:
    QLabel* m_text;
};

class VaultDetailPane : public QWidget {
    Q_OBJECT
public:
    VaultDetailPane(std::shared_ptr<const VaultHomeContext> context, QWidget* parent = nullptr);
    QWidget* content() const { return m_content; }

private:
    void render();

    std::shared_ptr<const VaultHomeContext> m_context;
    std::shared_ptr<VaultNotifier> m_vault;
    QStackedLayout* m_stack;
    QPointer<QWidget> m_content;
    // What the content shows: none, the spinner for an id, or the item of an id.
    enum class Shows : quint8 { nothing, decrypting, item };
    Shows m_shows = Shows::nothing;
    QString m_id;
    bool m_started = false;
};

} // namespace kelvory
