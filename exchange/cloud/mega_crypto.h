// MEGA's forms and key schedule (`megaPrepareKey`, `megaUserHash`, `megaDecryptKeyText`,
// `megaReadMpi`, `megaSessionId` on OpenSSL's bignums, attributes, `megaCtrCrypt`; AES-128 through
// EVP); `MegaClient` (`megaClientProvider`): `megaLogin` (both derivations on workers, the record
// {"email", "session_id", "master_key"}; a bare error number is "mega_login_failed"), `megaCommand`
// (POST "/cs" with "id" and "sid"), the backups folder, end-to-end encrypted upload, listing and
// download; master and file keys wiped after each operation.
#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <utility>

namespace kelvory::mega {

// MEGA's byte and text forms and its key schedule. AES here is always AES-128 with a 16-byte
// key. Failures are AppError: "mega_key_invalid" (a length that is not whole blocks, a number
// running past the end of its bytes, bad base64url), "mega_private_key_invalid" (fewer than
// three numbers), "mega_attributes_invalid".

QString base64UrlNoPad(const QByteArray& bytes);
// Pads with "=" to a multiple of four, then decodes the URL-safe alphabet.
QByteArray base64UrlDecodeLenient(const QString& text);

// AES-128-ECB over whole 16-byte blocks.
QByteArray aesEcbEncrypt(const QByteArray& key, const QByteArray& blocks);
QByteArray aesEcbDecrypt(const QByteArray& key, const QByteArray& blocks);

// The password key: 65536 rounds over the password's 16-byte key blocks from MEGA's start value.
QByteArray megaPrepareKey(const QString& password);
// The user hash of the (lower-case) e-mail under the password key: 11 characters.
QString megaUserHash(const QString& email, const QByteArray& passwordKey);
// The decoded text decrypted block by block under the first 16 bytes of the key.
QByteArray megaDecryptKeyText(const QString& text, const QByteArray& key);

// One multi-precision integer at `position`: its big-endian bytes and the bytes it took.
std::pair<QByteArray, std::size_t> megaReadMpi(const QByteArray& bytes, std::size_t position);
// The session id: the challenge's number raised to d modulo p*q, its first 43 bytes.
QString megaSessionId(const QString& challenge, const QByteArray& privateKey);

// "MEGA" + the compact JSON of the object, zero-padded to whole blocks, AES-CBC with a zero
// initialisation vector under the first 16 bytes of the key.
QByteArray megaEncryptAttributes(const nlohmann::ordered_json& attributes, const QByteArray& key);
nlohmann::json megaDecryptAttributes(const QByteArray& bytes, const QByteArray& key);

// AES-128-CTR with the counter block nonce (8 bytes) followed by the 64-bit big-endian block
// number from 0; the same operation both ways.
QByteArray megaCtrCrypt(const QByteArray& fileKey, const QByteArray& nonce, const QByteArray& data);

} // namespace kelvory::mega
