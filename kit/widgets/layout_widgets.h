#pragma once

#include <QFrame>
#include <QPixmap>
#include <QScrollArea>
#include <QWidget>

class QLabel;
class QVBoxLayout;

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

// Where a panel's column stands when it is shorter than the panel: in the middle (a form the
// user fills in, such as the sign-in), or from the top (a page of content, which would
// otherwise open on an empty upper third).
enum class PanelPlacement { centred, top };

// A vertically scrolling column, centred across, at most maxWidth wide, with padding outside it
// (24 left and right, 32 top and bottom). Below maxWidth plus the padding it takes the whole width.
class CenteredFormPanel : public QScrollArea {
    Q_OBJECT
public:
    explicit CenteredFormPanel(QWidget* child, QWidget* parent = nullptr, int maxWidth = 460,
                               PanelPlacement placement = PanelPlacement::centred);
    // The column holding the child.
    QWidget* column() const { return m_column; }

private:
    QWidget* m_column;
};

// A 1 px line in the theme's divider colour, across (horizontal) or between panes (vertical).
// The colour comes from the app's style sheet, so the line follows a theme change.
QFrame* makeDivider(QWidget* parent, Qt::Orientation orientation = Qt::Horizontal);

// A circular progress indicator that turns while shown.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(int diameter = 36, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_angle = 0;
    int m_timerId = 0;
};

// A blank page with a centred progress ring: shown while a value a screen needs still loads.
class LoadingPage : public QWidget {
    Q_OBJECT
public:
    explicit LoadingPage(QWidget* parent = nullptr);
};

// A card (surface container, 16 px radius, faint outline) holding a column, with an optional
// title in the section style.
class SectionCard : public QFrame {
    Q_OBJECT
public:
    explicit SectionCard(const QString& title = {}, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    QString title() const;
    QVBoxLayout* contentLayout() const { return m_content; }

private:
    QLabel* m_title;
    QVBoxLayout* m_content;
};

} // namespace kelvory
