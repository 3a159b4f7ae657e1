#pragma once

#include "kit/icons.h"
#include "tools/password_health.h"

#include <QColor>
#include <QWidget>

namespace kelvory {

// The score ring: a track circle and, over it, an arc in the band colour from the top,
// clockwise over score/100 of the circle, with the score and "/100" in its centre.
class HealthScoreRing : public QWidget {
    Q_OBJECT
public:
    explicit HealthScoreRing(QWidget* parent = nullptr);
    void setScore(int score, QColor color);
    double progress() const { return m_score / 100.0; }
    QColor color() const { return m_color; }
    QSize sizeHint() const override { return {120, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_score = 0;
    QColor m_color;
};

} // namespace kelvory
