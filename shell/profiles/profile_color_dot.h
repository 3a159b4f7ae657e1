#pragma once

#include "core/vault_item.h"
#include "kit/icons.h"
#include "platform/provider_container.h"
#include "session/vault/vault_profile.h"

#include <QAbstractButton>
#include <QRgb>
#include <QWidget>

namespace kelvory {

// A 36 px circle of one colour; selected: a white border, a glow and a check.
class ProfileColorDot : public QAbstractButton {
    Q_OBJECT
public:
    ProfileColorDot(QRgb color, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override { return {44, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRgb m_color;
    bool m_selected = false;
};

} // namespace kelvory
