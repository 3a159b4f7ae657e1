#pragma once

#include <QString>

namespace kelvory {

// The icons the scheme table and the connection templates name; screens draw them from the
// Material icon font in its outlined style.
enum class SchemeIcon { language, desktopWindows, storage, computer, folderOpen, terminal, link };

// The Material icon's own name ("desktop_windows"), which the icon font takes as a ligature.
QString materialIconName(SchemeIcon icon);

} // namespace kelvory
