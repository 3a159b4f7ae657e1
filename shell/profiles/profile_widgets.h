#pragma once

#include <QWidget>

class QLabel;

namespace kelvory {

// The bar of a profile page: a back button that pops the page, the title, and an optional
// action at the end (the editor's "Save").
QWidget* profilePageBar(QWidget* page, QLabel** title, QWidget* action = nullptr);

} // namespace kelvory
