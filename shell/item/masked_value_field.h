#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QWidget>

#include <QCoroTask>

#include <functional>

class QLabel;
class QToolButton;

namespace kelvory {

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
    // What the buttons' names add to the label where several rows share one (the URLs): a
    // screen reader then tells their copy buttons apart.
    void setActionSubject(const QString& subject);

private:
    QCoro::Task<> toggle();
    QCoro::Task<> copy();
    void refresh();

    ProviderContainer& m_container;
    QString m_value;
    bool m_masked;
    bool m_revealed = false;
    std::function<QCoro::Task<bool>()> m_guard;
    QString m_subject;
    QLabel* m_label;
    QLabel* m_shown;
    QToolButton* m_reveal = nullptr;
    QToolButton* m_copy;
};

} // namespace kelvory
