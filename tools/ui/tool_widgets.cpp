#include "tools/ui/tool_widgets.h"

#include "shell/kit/navigator.h"
#include "shell/kit/theme.h"

#include <QDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kelvory {

IconGlyph schemeIconGlyph(SchemeIcon icon) {
    switch (icon) {
    case SchemeIcon::language:
        return icons::language;
    case SchemeIcon::desktopWindows:
        return icons::desktopWindows;
    case SchemeIcon::storage:
        return tool_icons::storage;
    case SchemeIcon::computer:
        return tool_icons::computer;
    case SchemeIcon::folderOpen:
        return tool_icons::folderOpen;
    case SchemeIcon::terminal:
        return tool_icons::terminal;
    case SchemeIcon::link:
        break;
    }
    return icons::link;
}

QFont monospaceFont(int pixelSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    return font;
}

void openToolDialog(QWidget* context, QDialog* dialog, std::function<void(int result)> done) {
    if (Navigator* navigator = context ? Navigator::of(context) : nullptr) {
        navigator->openDialog(dialog, std::move(done));
        return;
    }
    if (context) {
        dialog->setParent(context->window(), dialog->windowFlags() | Qt::Dialog);
    }
    dialog->setWindowModality(context ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        if (done) {
            done(result);
        }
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

QPushButton* makeToolChip(QWidget* parent, const QString& label, const char* objectName) {
    auto* chip = new QPushButton(label, parent);
    chip->setObjectName(QString::fromLatin1(objectName));
    chip->setAccessibleName(label);
    chip->setCheckable(true);
    chip->setAutoDefault(false);
    chip->setProperty("toolChip", true);
    chip->setCursor(Qt::PointingHandCursor);
    return chip;
}

QString toolChipStyleSheet(const ColorScheme& s) {
    return QStringLiteral("QPushButton[toolChip=\"true\"] { min-height: 32px; padding: 0 12px; "
                          "border-radius: 8px; border: 1px solid %1; color: %2; font-weight: 500; }"
                          "QPushButton[toolChip=\"true\"]:checked { background: %3; color: %4; "
                          "border-color: %3; }")
        .arg(s.outline.name(QColor::HexArgb), s.onSurfaceVariant.name(QColor::HexArgb),
             s.secondaryContainer.name(QColor::HexArgb), s.onSecondaryContainer.name(QColor::HexArgb));
}

WrappedTextView::WrappedTextView(QWidget* parent, const QFont& font) : QWidget(parent) {
    setFont(font);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappedTextView::set(const QString& text, QColor color) {
    m_text = text;
    m_color = color;
    setAccessibleName(text);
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
    painter.setPen(m_color);
    layoutText(width(), &painter);
}

int WrappedTextView::layoutText(int width, QPainter* painter) const {
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    if (painter) {
        layout.draw(painter, QPointF(0, 0));
    }
    return std::max(fontMetrics().height(), static_cast<int>(std::ceil(y)));
}

FlowLayout::FlowLayout(QWidget* parent, int spacing, int runSpacing)
    : QLayout(parent), m_spacing(spacing), m_runSpacing(runSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    for (QLayoutItem* item : m_items) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item) {
    m_items.push_back(item);
}

int FlowLayout::count() const {
    return static_cast<int>(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? m_items[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    QLayoutItem* item = m_items[static_cast<std::size_t>(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : m_items) {
        size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // One run as wide as all items together; heightForWidth gives the real height.
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        const QSize hint = item->sizeHint();
        width += hint.width() + (width > 0 ? m_spacing : 0);
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int runHeight = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += runHeight + m_runSpacing;
            runHeight = 0;
        }
        if (apply) {
            item->setGeometry(QRect(QPoint(x, y), hint));
        }
        x += hint.width() + m_spacing;
        runHeight = std::max(runHeight, hint.height());
    }
    const QMargins m = contentsMargins();
    return y + runHeight - rect.y() + m.bottom();
}

} // namespace kelvory
