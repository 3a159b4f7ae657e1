#pragma once

#include "l10n/app_localizations.h"
#include "platform/failure.h"

#include <optional>

namespace kelvory {

// The text a screen shows for a failure: the catalogue's text for the codes the session
// produces, the catalogue's generic error text for any other code. The detail is for logs
// and never shown; only a refusal's status is read from it ("bad_response" from the HTTP
// client or the repository), so the text can name it.
QString failureText(const AppLocalizations& l10n, const Failure& failure);

// A failure inside a message such as "Error: {errorText}": the failure's own catalogue text in
// that message, or the generic error text alone where the catalogue has none for its code, so
// a screen never says "Error: Error".
QString failureWithDetail(const AppLocalizations& l10n, const Failure& failure,
                          QString (AppLocalizations::*withDetail)(const QString&)
                              const = &AppLocalizations::errorWithDetail);

// Whether the catalogue has a text of its own for the code.
bool hasFailureText(const QString& code);

// The status a server refused the request with, when the failure names one.
std::optional<int> refusedStatusOf(const Failure& failure);

} // namespace kelvory
