#pragma once

#include "platform/app_error.h"

namespace kelvory::kdbx {

// Why a KeePass file did not open. The text form is "KdbxError: " and a short reason that
// never quotes the file's content.
class KdbxError : public AppError {
public:
    KdbxError(QString code, QString message);
};

namespace kdbx_error {
inline const QString notKdbx = QStringLiteral("kdbx_not_a_database");
inline const QString unsupportedVersion = QStringLiteral("kdbx_unsupported_version");
inline const QString unsupported = QStringLiteral("kdbx_unsupported");
inline const QString kdfUnsafe = QStringLiteral("kdbx_kdf_params_unsafe");
inline const QString invalidCredentials = QStringLiteral("kdbx_invalid_credentials");
inline const QString corrupt = QStringLiteral("kdbx_corrupt");
inline const QString tooLarge = QStringLiteral("kdbx_too_large");
} // namespace kdbx_error

} // namespace kelvory::kdbx
