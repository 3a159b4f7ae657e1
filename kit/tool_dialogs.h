#pragma once

#include "platform/provider_container.h"

#include <QString>

#include <functional>

class QWidget;

namespace kelvory {

// The tools' dialogs that an editor opens without including the tools screens: the tools module
// fills these at start-up, an editor calls them. A member left empty means the tool is not part
// of this build, and the editor hides the control that would open it.
struct ToolDialogs {
    // Opens the password generator over context's window; picked gets the password the user
    // chose and is never called when the dialog is cancelled.
    std::function<void(QWidget* context, std::function<void(const QString& password)> picked)>
        passwordGenerator;
    // Opens "URL from template" over context's window; picked gets the URI the user confirmed
    // and is never called when the dialog is cancelled.
    std::function<void(QWidget* context, std::function<void(const QString& uri)> picked)>
        remoteConnectionEditor;
    // Opens "Supported URL formats" over context's window.
    std::function<void(QWidget* context)> uriFormatsHelp;
    // Opens the e-mail alias generator over context's window (filled by the account module);
    // picked gets the alias the user chose to use and is never called when it is closed.
    std::function<void(QWidget* context, std::function<void(const QString& alias)> picked)>
        emailAliasGenerator;
};

extern const Provider<ToolDialogs> toolDialogsProvider;

} // namespace kelvory
