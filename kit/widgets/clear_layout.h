#pragma once

class QLayout;

namespace kelvory {

// Empties a layout that is being rebuilt: its widgets, those of nested layouts included, leave
// the window at once and are deleted once the event loop is back, since the rebuild may come
// from a button of one of them.
void clearLayout(QLayout* layout);

} // namespace kelvory
