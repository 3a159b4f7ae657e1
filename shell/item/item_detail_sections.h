#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QFrame>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace kelvory {

class TotpCodeView;

// What the item view hands its sections: its re-prompt gate, its guarded copy with the copied
// mark, its reveal toggle, and the launcher of a login's URI.
struct DetailActions {
    std::function<QCoro::Task<bool>()> gate;
    std::function<void(const QString& value, const QString& key)> copy;
    std::function<void(const QString& key)> toggleReveal;
    std::function<QCoro::Task<>(QString uri)> openUri;
};

// A section caption: the text upper-cased, small, in the secondary colour, letter-spaced.
QLabel* makeSectionLabel(QWidget* parent, const QString& text, const char* objectName = nullptr);

// The section of an item's type; the view calls render with every new copy of its item and
// with its revealed keys. A section keeps its own reveal state across updates.
class TypeSection : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void render(const VaultItem& item, const QSet<QString>& revealedKeys) = 0;
    // Another item is shown: every value the section revealed itself is hidden again.
    virtual void resetReveal() {}
};

class LoginDetailSection : public TypeSection {
    Q_OBJECT
public:
    LoginDetailSection(ProviderContainer& container, DetailActions actions, QWidget* parent = nullptr);
    void render(const VaultItem& item, const QSet<QString>& revealedKeys) override;

private:
    ProviderContainer& m_container;
    DetailActions m_actions;
    QVBoxLayout* m_rows;
    QPointer<TotpCodeView> m_totp;
};

class CardDetailSection : public TypeSection {
    Q_OBJECT
public:
    explicit CardDetailSection(DetailActions actions, QWidget* parent = nullptr);
    void render(const VaultItem& item, const QSet<QString>& revealedKeys) override;

private:
    DetailActions m_actions;
    QVBoxLayout* m_rows;
};

class IdentityDetailSection : public TypeSection {
    Q_OBJECT
public:
    explicit IdentityDetailSection(DetailActions actions, QWidget* parent = nullptr);
    void render(const VaultItem& item, const QSet<QString>& revealedKeys) override;

private:
    DetailActions m_actions;
    QVBoxLayout* m_rows;
};

class SshKeyDetailSection : public TypeSection {
    Q_OBJECT
public:
    explicit SshKeyDetailSection(DetailActions actions, QWidget* parent = nullptr);
    void render(const VaultItem& item, const QSet<QString>& revealedKeys) override;
    void resetReveal() override;
    bool privateKeyRevealed() const { return m_revealed; }

private:
    QCoro::Task<> toggle();
    void rebuild();

    DetailActions m_actions;
    QVBoxLayout* m_rows;
    std::optional<ItemSshKey> m_key;
    bool m_revealed = false;
};

// A secure note's text; nothing for empty notes.
class NotesDetailSection : public TypeSection {
    Q_OBJECT
public:
    explicit NotesDetailSection(QWidget* parent = nullptr);
    void render(const VaultItem& item, const QSet<QString>& revealedKeys) override;

private:
    QVBoxLayout* m_rows;
};

} // namespace kelvory
