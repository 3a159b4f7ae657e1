#pragma once

#include "platform/provider_container.h"

#include <QString>

#include <functional>

class QWidget;

namespace kelvory {

// A key made by the SSH key generator, as the editor stores it.
struct GeneratedSshKey {
    QString privateKey;  // the OpenSSH private key file, ending in a line break
    QString publicKey;   // one line
    QString fingerprint; // "SHA256:…"
};

// The tools' dialogs that an editor opens without including the tools screens: the tools module
// fills these at start-up, an editor calls them. A member left empty means the tool is not part
// of this build, and the editor hides the control that would open it.
struct ToolDialogs {
    // Opens the password generator over context's window; picked gets the password the user
    // chose and is never called when the dialog is cancelled.
    std::function<void(QWidget* context, std::function<void(const QString& password)> picked)>
        passwordGenerator;
    // Opens the SSH key generator over context's window; generated gets the new key and is never
    // called when the dialog is cancelled.
    std::function<void(QWidget* context, std::function<void(const GeneratedSshKey& key)> generated)>
        sshKeyGenerator;
    // Opens "URL from template" over context's window; picked gets the URI the user confirmed
    // and is never called when the dialog is cancelled.
    std::function<void(QWidget* context, std::function<void(const QString& uri)> picked)>
        remoteConnectionEditor;
    // Opens "Supported URL formats" over context's window.
    std::function<void(QWidget* context)> uriFormatsHelp;
};

extern const Provider<ToolDialogs> toolDialogsProvider;

} // namespace kelvory
