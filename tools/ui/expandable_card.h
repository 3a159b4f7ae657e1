#pragma once

#include "kit/icons.h"
#include "tools/password_health.h"

#include <QColor>
#include <QFrame>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kelvory {

// A card holding a tile that folds its content away: the leading icon, the title and the
// subtitle, and a chevron; a click on the header opens or closes it.
class ExpandableCard : public QFrame {
    Q_OBJECT
public:
    ExpandableCard(const char* objectName, QWidget* parent = nullptr);
    // The icon and the title in their tones (kit_roles.h); a title without one is in the text colour.
    void setHeader(IconGlyph icon, const char* iconTone, const QString& title, const char* titleTone,
                   const QString& subtitle);
    QVBoxLayout* contentLayout() const { return m_contentLayout; }
    void setExpanded(bool expanded);
    bool isExpanded() const { return m_expanded; }
    QString title() const;
    QString subtitle() const;

signals:
    void toggled(bool expanded);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_header;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_chevron;
    QWidget* m_content;
    QVBoxLayout* m_contentLayout;
    bool m_expanded = false;
};

} // namespace kelvory
