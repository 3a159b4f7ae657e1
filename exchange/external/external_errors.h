#pragma once

#include "platform/app_error.h"

#include <QString>

namespace kelvory {

// A source asked for something it cannot do in its present state ("KeePass not connected",
// "No element"). Its text form, as the import screen shows it, is "Bad state: " and the
// message; callers compare the code.
class ExternalStateError : public AppError {
public:
    ExternalStateError(QString code, QString message);
};

// The failure codes of the connectors and their registry.
namespace external_error {
inline const QString noElement = QStringLiteral("no_element");
inline const QString keepassNotConnected = QStringLiteral("keepass_not_connected");
inline const QString onePasswordNotConnected = QStringLiteral("onepassword_not_connected");
inline const QString protonPassNotConnected = QStringLiteral("proton_pass_not_connected");
} // namespace external_error

} // namespace kelvory
