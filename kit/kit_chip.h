#pragma once

#include "kit/icons.h"

#include <QFrame>
#include <QString>

#include <optional>

class QLabel;

namespace kelvory {

// An outlined chip of compact density: an optional 12 px icon and a label at 11 pt.
class KitChip : public QFrame {
    Q_OBJECT
public:
    QString text() const;

protected:
    KitChip(const char* objectName, std::optional<IconGlyph> icon, QWidget* parent);
    void setText(const QString& text);

private:
    QLabel* m_text;
};

} // namespace kelvory
