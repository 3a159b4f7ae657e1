/*
 * Shows a dialog while a fingerprint check runs and ties the lifetimes of the two together. The
 * returned function opens the dialog and hands back a handle; releasing the handle closes the
 * dialog, and closing the dialog first calls the cancel function. A flag shared by both paths
 * tells them apart.
 */
#include "shell/entry/fingerprint_prompt.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/widgets/page_widgets.h"
#include "l10n/app_localizations.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace kelvory {

FingerprintPrompt::FingerprintPrompt(const QString& reason, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fingerprintPrompt"));
    auto* title = plainLabel(this, "fingerprintReason", roles::kHeadline);
    title->setText(reason);
    title->setWordWrap(true);
    auto* hint = plainLabel(this, "fingerprintHint", roles::kMuted);
    hint->setWordWrap(true);
    auto* cancel = new QPushButton(this);
    cancel->setObjectName(QStringLiteral("fingerprintCancelButton"));
    setRole(cancel, roles::kTextButton);
    Column{title, hint, Row{Stretch{1}, cancel}}.attachTo(this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    bindTexts(this, [=, this](const AppLocalizations& l) {
        setWindowTitle(reason);
        hint->setText(l.touchFingerprintReader());
        cancel->setText(l.cancel());
    });
}

LocalAuthPrompt fingerprintPrompt(std::function<Navigator*()> navigatorOf) {
    return [navigatorOf = std::move(navigatorOf)](QString reason,
                                                  std::function<void()> cancel) -> std::shared_ptr<void> {
        // Looked up for each check, so the prompt opens over the navigator current at that moment.
        Navigator* navigator = navigatorOf ? navigatorOf() : nullptr;
        if (navigator == nullptr) {
            // Without a navigator no dialog opens, and the cancel function is never called from
            // here.
            return {};
        }
        // The guarded pointer becomes null when the dialog is destroyed, so a handle released
        // later does not touch a deleted dialog.
        QPointer<FingerprintPrompt> dialog = new FingerprintPrompt(reason);
        // Any close but the check's own end is the user's (or the lock's) cancel.
        auto ending = std::make_shared<bool>(false);
        navigator->openDialog(dialog, [ending, cancel = std::move(cancel)](int) {
            // Pressing Cancel arrives here with the flag false and cancels the check. When the
            // check ends first, the flag is already true and nothing is cancelled.
            if (!*ending && cancel) {
                cancel();
            }
        });
        // The deleter runs when the last copy of the handle goes, even though the pointer it holds
        // is null; a null test therefore says nothing about whether a dialog was opened. The flag
        // has to be set before accept(), which can run the closing callback at once.
        return std::shared_ptr<void>(nullptr, [dialog, ending](void*) {
            *ending = true;
            if (dialog) {
                dialog->accept();
            }
        });
    };
}

} // namespace kelvory
