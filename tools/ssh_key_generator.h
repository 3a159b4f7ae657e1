#pragma once

#include "platform/crypto/crypto_types.h"

#include <QString>

#include <QCoroTask>

typedef struct evp_pkey_st EVP_PKEY;

namespace kelvory {

enum class SshKeyType { rsa, ed25519, ecdsa };
// "SshKeyType.rsa", "SshKeyType.ed25519", "SshKeyType.ecdsa".
QString sshKeyTypeText(SshKeyType type);

// A new key pair in the forms OpenSSH reads.
struct SshKeyPair {
    QString publicKey;   // one line: type name, base64 blob, and the comment when not empty
    QString privateKey;  // an unencrypted "openssh-key-v1" file, ending in a line break
    QString fingerprint; // "SHA256:" and the unpadded base64 of the blob's SHA-256

    bool operator==(const SshKeyPair&) const = default;
};

// Generates the key (RSA 4096 with exponent 65537, Ed25519, or ECDSA on NIST P-256) on a
// worker thread, so even RSA 4096 leaves the UI responsive; the awaiting coroutine resumes on
// the caller's thread. A failure of the cryptography reaches the caller unchanged.
QCoro::Task<SshKeyPair> generateSshKey(QString comment, SshKeyType type);

// The same, on the calling thread (the worker runs these).
SshKeyPair generateRsaSshKey(const QString& comment);
SshKeyPair generateEd25519SshKey(const QString& comment);
SshKeyPair generateEcdsaSshKey(const QString& comment);

// The comment as it goes into both files: control characters (CR and LF among them) and
// line or paragraph separators become blanks, so the public key stays one line.
QString sanitizeSshKeyComment(const QString& comment);

// The private key file around a key's private section and public blob, with a fresh random
// check value (below 0xFFFFFFFF) and the inner block padded with 1, 2, 3, ... to a multiple of
// 8; base64 lines of 70 characters.
QString encodeOpenSshPrivateKey(const QString& comment, crypto::ByteView privateSection,
                                crypto::ByteView publicBlob);

QString sshKeyFingerprint(crypto::ByteView publicBlob);

// RSA's public blob (string "ssh-rsa", mpint e, mpint n) and private section (string
// "ssh-rsa", mpint n, e, d, iqmp = q^-1 mod p, p, q) of an OpenSSL RSA key.
QByteArray rsaPublicKeyBlob(const EVP_PKEY* key);
SecureBytes rsaPrivateKeySection(const EVP_PKEY* key);

} // namespace kelvory
