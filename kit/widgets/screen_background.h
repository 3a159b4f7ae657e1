#pragma once

#include <QWidget>

namespace kelvory {

// The themed background of full-screen forms: the picture for the brightness scaled to cover
// (cropped, never letterboxed), a tint (black at alpha 120 when dark, white at 160 when light),
// then the child. A missing picture leaves the tint alone.
class ScreenBackground : public QWidget {
    Q_OBJECT
public:
    explicit ScreenBackground(QWidget* child = nullptr, QWidget* parent = nullptr);
    void setChild(QWidget* child);
    QWidget* child() const { return m_child; }

    static const char* picturePath(bool dark);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_child = nullptr;
};

} // namespace kelvory
