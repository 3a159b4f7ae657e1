#pragma once

#include <QScrollArea>
#include <QWidget>

namespace kelvory {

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

// The strip below such a panel that keeps a page's actions in view however far the form
// scrolls: the actions centred across at the panel's width, with its side padding.
QWidget* centredFormActions(QWidget* actions, int maxWidth = 460);

} // namespace kelvory
