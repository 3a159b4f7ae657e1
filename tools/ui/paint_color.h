#pragma once

#include "kit/theme.h"
#include "kit/themed_icon.h"

#include <QColor>

namespace kelvory {

// A colour that a delegate or a paintEvent reads when it paints: a fixed mark, or a colour of
// the theme shown then, so a theme switch reaches what was built before it. Null while neither.
class PaintColor {
public:
    PaintColor() = default;
    PaintColor(QColor fixed) : m_fixed(fixed) {}
    PaintColor(SchemeColor schemeColor) : m_scheme(schemeColor) {}

    bool isNull() const { return m_scheme == nullptr && !m_fixed.isValid(); }
    QColor now() const { return m_scheme ? currentScheme().*m_scheme : m_fixed; }

private:
    QColor m_fixed;
    SchemeColor m_scheme = nullptr;
};

} // namespace kelvory
