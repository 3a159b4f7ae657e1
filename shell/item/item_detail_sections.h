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

// One labelled value with its optional reveal and copy buttons, closed by a thin divider. A
// masked value shows 12 bullets whatever its length. name is the stem of the object names.
class DetailFieldRow : public QWidget {
    Q_OBJECT
public:
    DetailFieldRow(const QString& name, const QString& label, const QString& value, bool masked,
                   std::function<void()> reveal, std::function<void()> copy, QWidget* parent = nullptr);
    QString shownValue() const;
    QToolButton* revealButton() const { return m_reveal; }
    QToolButton* copyButton() const { return m_copy; }

private:
    QLabel* m_value;
    QToolButton* m_reveal = nullptr;
    QToolButton* m_copy = nullptr;
};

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

// The item's tags as compact chips that do nothing when pressed.
class TagChips : public QWidget {
    Q_OBJECT
public:
    TagChips(const QStringList& tags, QWidget* parent = nullptr);
};

// The custom fields: hidden ones masked until revealed (each on its own, behind the gate),
// every non-empty value copied through the self-clearing clipboard with a 2 s snack bar.
class CustomFieldsDetailSection : public QWidget {
    Q_OBJECT
public:
    CustomFieldsDetailSection(ProviderContainer& container, std::function<QCoro::Task<bool>()> gate,
                              QWidget* parent = nullptr);
    void setFields(const QList<CustomField>& fields);
    void resetReveal();
    const QSet<int>& revealedIndexes() const { return m_revealed; }

private:
    QCoro::Task<> toggle(int index);
    QCoro::Task<> copy(QString value);
    void rebuild();

    ProviderContainer& m_container;
    std::function<QCoro::Task<bool>()> m_gate;
    QVBoxLayout* m_rows;
    QList<CustomField> m_fields;
    QSet<int> m_revealed;
};

// The green confirmation under the header while a copied value is marked.
class CopiedBadge : public QFrame {
    Q_OBJECT
public:
    explicit CopiedBadge(QWidget* parent = nullptr);
    QString text() const;

private:
    QLabel* m_text;
};

// A value row of the standalone vault's detail: the value plain, or bullets by its length
// while masked; reveal (masked rows only) and copy both wait for the guard when one is given.
// Copies are sensitive and clear themselves after 30 s, like every copy of a vault value.
class MaskedValueField : public QWidget {
    Q_OBJECT
public:
    MaskedValueField(ProviderContainer& container, const QString& name, const QString& label,
                     const QString& value, bool masked, std::function<QCoro::Task<bool>()> guard = {},
                     QWidget* parent = nullptr);
    QString shownValue() const;
    bool isRevealed() const { return m_revealed; }
    QToolButton* revealButton() const { return m_reveal; }
    QToolButton* copyButton() const { return m_copy; }

private:
    QCoro::Task<> toggle();
    QCoro::Task<> copy();
    void refresh();

    ProviderContainer& m_container;
    QString m_value;
    bool m_masked;
    bool m_revealed = false;
    std::function<QCoro::Task<bool>()> m_guard;
    QLabel* m_label;
    QLabel* m_shown;
    QToolButton* m_reveal = nullptr;
    QToolButton* m_copy;
};

} // namespace kelvory
