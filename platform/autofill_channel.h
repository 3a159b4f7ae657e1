#pragma once

#include <QString>

// The autofill channel between the app and the native side that types into other programs'
// windows; the same names and codes as the Windows runner's side.
namespace kelvory::autofillChannel {
inline const QString name = QStringLiteral("com.kelvory/autofill");

inline const QString checkPermission = QStringLiteral("checkPermission");
inline const QString requestPermission = QStringLiteral("requestPermission");
// Arguments: a map with "username" and "password", each a text or null.
inline const QString fillCredentials = QStringLiteral("fillCredentials");
inline const QString usernameKey = QStringLiteral("username");
inline const QString passwordKey = QStringLiteral("password");

// The error codes of "fillCredentials" and their messages.
inline const QString invalidArgs = QStringLiteral("INVALID_ARGS");
inline const QString noTarget = QStringLiteral("NO_TARGET");
inline const QString noPermission = QStringLiteral("NO_PERMISSION");
inline const QString noFields = QStringLiteral("NO_FIELDS");
inline const QString axFailed = QStringLiteral("AX_FAILED");
// A field refused the value it was given.
inline const QString fillFailed = QStringLiteral("FILL_FAILED");
} // namespace kelvory::autofillChannel
