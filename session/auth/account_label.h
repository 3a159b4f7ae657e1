#pragma once

#include "core/secure_storage_views.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace kelvory {

// The label of the account a token belongs to, which the records kept for one account are
// filed under: the server it signs in to and who it is there, "server:<address> sub:<the
// token's subject>", or "email:" and the stored e-mail where the token names no subject. Two
// servers may hand out the same subject (a fresh install, a restored database), so the
// subject alone does not tell their accounts apart. The address is that of the configured
// server (serverAddress); without servers given, or with none configured, it is empty.
QCoro::Task<QString> accountLabel(const SessionSecrets& secrets, const ServerSettings* servers,
                                  QString token);
// The label of the signed-in account; none without a stored access token.
QCoro::Task<std::optional<QString>> signedInAccountLabel(const SessionSecrets& secrets,
                                                         const ServerSettings* servers);

// The one form of a server's address the labels use: scheme and host in lower case, the port
// unless it is the scheme's own, and the path without its trailing "/" (two servers may live
// under one origin). The address typed for the local network counts, else the other one:
// which of the two a request went to changes nothing.
QString serverAddress(const QString& typedUrl);
// The configured server's address; none when no address is stored.
QCoro::Task<std::optional<QString>> configuredServerAddress(const ServerSettings& servers);
// A label of the form before servers were named ("sub:..." or "email:..."), which says
// nothing of the server.
bool isLabelWithoutServer(const QString& label);
// Such a label filed under the server of that address.
QString labelOnServer(const QString& address, const QString& labelWithoutServer);
// Who the token's account is, the label's part after the server ("sub:..." or "email:...").
QCoro::Task<QString> accountWho(const SessionSecrets& secrets, const QString& token);
// The two parts of a label: its server's address ("" for a label that names none) and who.
QString labelAddress(const QString& label);
QString labelWho(const QString& label);

} // namespace kelvory
