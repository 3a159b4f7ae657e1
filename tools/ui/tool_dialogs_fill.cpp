/*
 * Connects the dialog hooks in ToolDialogs to the concrete tool dialogs. Each hook creates a new
 * dialog and passes it to openToolDialog; the two that yield text call picked once the dialog has
 * finished, and only if it holds a result.
 */
#include "tools/ui/tool_dialogs_fill.h"

#include "platform/run_for.h"
#include "tools/ui/password_generator_dialog.h"
#include "tools/ui/remote_connection_editor.h"
#include "tools/ui/tool_widgets.h"
#include "tools/ui/uri_formats_help_dialog.h"

#include <QPointer>

namespace kelvory {

void fillToolDialogs(ToolDialogs& dialogs, ProviderContainer& container) {
    // The hooks run after this function has returned and reach the container through this pointer.
    ProviderContainer* c = &container;
    dialogs.passwordGenerator = [c](QWidget* context, std::function<void(const QString&)> picked) {
        auto* dialog = new PasswordGeneratorDialog(*c);
        openToolDialog(context, dialog, boundTo(dialog, [dialog, picked = std::move(picked)](int) {
                           if (dialog->result() && picked) {
                               picked(*dialog->result());
                           }
                       }));
    };
    dialogs.remoteConnectionEditor = [](QWidget* context, std::function<void(const QString&)> picked) {
        auto* dialog = new RemoteConnectionEditor;
        // The int is ignored because the dialog's own result() returns the optional URI, which is
        // absent after a cancel.
        openToolDialog(context, dialog, boundTo(dialog, [dialog, picked = std::move(picked)](int) {
                           if (dialog->result() && picked) {
                               picked(*dialog->result());
                           }
                       }));
    };
    dialogs.uriFormatsHelp = [](QWidget* context) { openToolDialog(context, new UriFormatsHelpDialog, {}); };
}

} // namespace kelvory
