#include "tools/ui/tool_dialogs_fill.h"

#include "tools/ui/password_generator_dialog.h"
#include "tools/ui/remote_connection_editor.h"
#include "tools/ui/tool_widgets.h"
#include "tools/ui/uri_formats_help_dialog.h"

#include <QPointer>

namespace kelvory {

void fillToolDialogs(ToolDialogs& dialogs, ProviderContainer& container) {
    ProviderContainer* c = &container;
    dialogs.passwordGenerator = [c](QWidget* context, std::function<void(const QString&)> picked) {
        auto* dialog = new PasswordGeneratorDialog(*c);
        QPointer<PasswordGeneratorDialog> guard(dialog);
        openToolDialog(context, dialog, [guard, picked = std::move(picked)](int) {
            if (guard && guard->result() && picked) {
                picked(*guard->result());
            }
        });
    };
    dialogs.remoteConnectionEditor = [](QWidget* context, std::function<void(const QString&)> picked) {
        auto* dialog = new RemoteConnectionEditor;
        QPointer<RemoteConnectionEditor> guard(dialog);
        openToolDialog(context, dialog, [guard, picked = std::move(picked)](int) {
            if (guard && guard->result() && picked) {
                picked(*guard->result());
            }
        });
    };
    dialogs.uriFormatsHelp = [](QWidget* context) { openToolDialog(context, new UriFormatsHelpDialog, {}); };
}

} // namespace kelvory
