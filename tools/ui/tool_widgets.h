#pragma once

#include "kit/icons.h"
#include "kit/themed_icon.h"
#include "kit/widgets/flow_layout.h"
#include "tools/site_icon/ui/site_icons.h"

#include <QColor>
#include <QLayout>
#include <QWidget>

#include <functional>
#include <vector>

class QDialog;
class QFont;
class QLabel;
class QPaintEvent;
class QPainter;
class QPushButton;
class QWidget;

namespace kelvory {

struct ColorScheme;

// The monospace face the tools show generated values and URIs in.
QFont monospaceFont(int pixelSize);

// Opens a tool dialog over context's window: through the window's navigator when there is one
// (so a lock closes it with the rest), else window-modal on the window itself. done gets the
// result code once it closes; the dialog is deleted afterwards.
void openToolDialog(QWidget* context, QDialog* dialog, std::function<void(int result)> done);

// A dialog's title: plain text, 20 px, semi-bold, wrapped.
QLabel* dialogTitle(QWidget* parent, const char* objectName);

// A caption or secondary line: plain text, 12 px, in the secondary text colour.
QLabel* smallMutedLabel(QWidget* parent, const QString& text, const char* objectName);

// A checkable chip (a filter chip: outlined, filled with the secondary container while
// checked), styled by the app's style sheet.
QPushButton* makeToolChip(QWidget* parent, const QString& label, const char* objectName);

// A text drawn in one font and a colour role of the theme shown, wrapped anywhere: generated values and URIs
// have no word boundaries to break at, and are often longer than a line.
class WrappedTextView : public QWidget {
public:
    WrappedTextView(QWidget* parent, const QFont& font);
    void set(const QString& text, SchemeColor color);
    const QString& text() const { return m_text; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int layoutText(int width, QPainter* painter) const;

    QString m_text;
    SchemeColor m_color = &ColorScheme::onSurface;
};

} // namespace kelvory
