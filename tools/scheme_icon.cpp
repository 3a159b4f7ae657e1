#include "tools/scheme_icon.h"

namespace kelvory {

QString materialIconName(SchemeIcon icon) {
    switch (icon) {
    case SchemeIcon::language:
        return QStringLiteral("language");
    case SchemeIcon::desktopWindows:
        return QStringLiteral("desktop_windows");
    case SchemeIcon::storage:
        return QStringLiteral("storage");
    case SchemeIcon::computer:
        return QStringLiteral("computer");
    case SchemeIcon::folderOpen:
        return QStringLiteral("folder_open");
    case SchemeIcon::terminal:
        return QStringLiteral("terminal");
    case SchemeIcon::link:
        break;
    }
    return QStringLiteral("link");
}

} // namespace kelvory
