#pragma once

#include "kit/widgets/brand_widgets.h"
#include "platform/provider_container.h"

#include <QWidget>

#include <optional>
#include <vector>

class QVariantAnimation;

namespace kelvory {

// One page of the introduction.
struct OnboardingPage {
    IconGlyph icon;
    QString title;
    QString body;
    bool showLogo = false;
};

// The row of page dots: the current one wide and in the primary colour; moves animate.
class OnboardingDots : public QWidget {
    Q_OBJECT
public:
    OnboardingDots(int count, QWidget* parent = nullptr);
    void setCurrent(int index);
    int current() const { return m_current; }
    // The drawn width of a dot (8, or 24 for the current one once the move has ended).
    qreal dotWidth(int index) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_count;
    int m_current = 0;
    qreal m_position = 0; // the animated current position
    QVariantAnimation* m_move;
};

// The pages side by side; one is shown at a time and paging slides to the next. Pages also
// change by dragging them sideways or with the arrow keys.
class OnboardingPager : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingPager(QWidget* parent = nullptr);
    void setPages(std::vector<QWidget*> pages);
    int count() const { return static_cast<int>(m_pages.size()); }
    int current() const { return m_current; }
    // Slides to the page in 320 ms (ease in and out).
    void animateTo(int index);

signals:
    void currentChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void place();

    QWidget* m_row;
    std::vector<QWidget*> m_pages;
    int m_current = 0;
    qreal m_offset = 0; // in pages
    QVariantAnimation* m_slide;
    std::optional<int> m_dragStartX;
    qreal m_dragStartOffset = 0;
};

} // namespace kelvory
