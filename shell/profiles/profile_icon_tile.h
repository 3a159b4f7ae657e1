#pragma once

#include "core/vault_item.h"
#include "kit/icons.h"
#include "platform/provider_container.h"
#include "session/vault/vault_profile.h"

#include <QAbstractButton>
#include <QWidget>

namespace kelvory {

// A 48 px square with a profile icon in the chosen colour; selected: tinted with a 2 px border.
class ProfileIconTile : public QAbstractButton {
    Q_OBJECT
public:
    ProfileIconTile(IconGlyph glyph, QWidget* parent = nullptr);
    void setLook(QColor color, bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IconGlyph m_glyph;
    QColor m_color;
    bool m_selected = false;
};

} // namespace kelvory
