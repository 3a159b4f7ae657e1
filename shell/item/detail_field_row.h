#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace kelvory {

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

} // namespace kelvory
