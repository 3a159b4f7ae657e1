#pragma once

#include "core/vault_item.h"
#include "kit/icons.h"
#include "l10n/app_localizations.h"
#include "tools/ssh_key_generator.h"

#include <QFrame>
#include <QWidget>

class QLabel;

namespace kelvory {

// A decorated box that reacts to a click: an icon, a small caption, the value text and an
// optional trailing widget (the folder field's arrow, the date field's clear button).
class EditorPickerBox : public QFrame {
    Q_OBJECT
public:
    EditorPickerBox(const QString& name, IconGlyph icon, QWidget* parent = nullptr);
    void setCaption(const QString& caption);
    void setValue(const QString& text, bool italic, bool muted);
    QString value() const;
    bool valueIsItalic() const;
    void addTrailing(QWidget* widget);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* m_caption;
    QLabel* m_value;
    QWidget* m_trailing;
};

} // namespace kelvory
