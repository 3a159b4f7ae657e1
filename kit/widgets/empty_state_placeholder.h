#pragma once

#include "kit/icons.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace kelvory {

// The placeholder of an empty profile list: people icon, "No profiles configured", the hint and
// a "New profile" button that runs onAdd.
class EmptyStatePlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit EmptyStatePlaceholder(std::function<void()> onAdd, QWidget* parent = nullptr);

private:
    QLabel* m_title;
    QLabel* m_message;
    QPushButton* m_add;
};

} // namespace kelvory
