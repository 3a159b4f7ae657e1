/*
 * Shared building blocks for the tool dialogs: opening a dialog, styled labels and chips, and a
 * text view that wraps at any character. The view measures and paints through the same
 * layoutText(), so the height it reports to a layout matches what it draws.
 */
#include "tools/ui/tool_widgets.h"

#include "kit/fonts.h"
#include "kit/kit_roles.h"
#include "kit/navigator.h"
#include "kit/theme.h"

#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kelvory {

QFont monospaceFont(int pixelSize) {
    return fixedPitchFont(pixelSize);
}

// Returns at once in both branches; the outcome arrives later through done, which may be empty.
void openToolDialog(QWidget* context, QDialog* dialog, std::function<void(int result)> done) {
    if (Navigator* navigator = context ? Navigator::of(context) : nullptr) {
        navigator->openDialog(dialog, std::move(done));
        return;
    }
    if (context) {
        // setParent replaces the window flags, so they are passed along with Qt::Dialog; otherwise
        // the dialog would become a plain child widget.
        dialog->setParent(context->window(), dialog->windowFlags() | Qt::Dialog);
    }
    dialog->setWindowModality(context ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        if (done) {
            done(result);
        }
        // Runs after done, which may still read the dialog, and is deferred because the dialog is
        // still emitting finished.
        dialog->deleteLater();
    });
    dialog->open();
}

QLabel* dialogTitle(QWidget* parent, const char* objectName) {
    auto* title = new QLabel(parent);
    title->setObjectName(QString::fromLatin1(objectName));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont font = title->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    return title;
}

QLabel* smallMutedLabel(QWidget* parent, const QString& text, const char* objectName) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    QPalette muted = label->palette();
    muted.setColor(QPalette::WindowText, currentScheme().onSurfaceVariant);
    label->setPalette(muted);
    return label;
}

QPushButton* makeToolChip(QWidget* parent, const QString& label, const char* objectName) {
    auto* chip = new QPushButton(label, parent);
    chip->setObjectName(QString::fromLatin1(objectName));
    chip->setAccessibleName(label);
    chip->setCheckable(true);
    chip->setAutoDefault(false);
    chip->setProperty(roles::kProperty, roles::kToolChip);
    chip->setCursor(Qt::PointingHandCursor);
    return chip;
}

WrappedTextView::WrappedTextView(QWidget* parent, const QFont& font) : QWidget(parent) {
    setFont(font);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag a layout would not ask heightForWidth().
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappedTextView::set(const QString& text, SchemeColor color) {
    m_text = text;
    m_color = color;
    setAccessibleName(text);
    // New text can need another height, so the layout is told; update() repaints even if the size
    // stays the same.
    updateGeometry();
    update();
}

int WrappedTextView::heightForWidth(int width) const {
    return layoutText(width, nullptr);
}

QSize WrappedTextView::sizeHint() const {
    return {200, heightForWidth(200)};
}

QSize WrappedTextView::minimumSizeHint() const {
    return {60, fontMetrics().height()};
}

void WrappedTextView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // m_color is a pointer to a member of the scheme, looked up at each paint, so the text takes
    // the colour of the scheme then in force.
    painter.setPen(currentScheme().*m_color);
    layoutText(width(), &painter);
}

// Breaks the text into lines of the given width, draws them if there is a painter, and returns the
// height. Three lines of 15.2 pixels start at 0, 15.2 and 30.4 and end at 45.6, which is rounded
// up to 46 so that the last line is not cut.
int WrappedTextView::layoutText(int width, QPainter* painter) const {
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A width of 0 or less is raised to 1.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    if (painter) {
        layout.draw(painter, QPointF(0, 0));
    }
    // Empty text still takes the height of one line.
    return std::max(fontMetrics().height(), static_cast<int>(std::ceil(y)));
}

} // namespace kelvory
