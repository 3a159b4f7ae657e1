#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QSet>
#include <QWidget>

#include <QCoroTask>

#include <functional>

class QVBoxLayout;

namespace kelvory {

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

} // namespace kelvory
