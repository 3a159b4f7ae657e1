#pragma once

#include "exchange/kdbx/kdbx_database.h"
#include "exchange/kdbx/kdbx_error.h"
#include "platform/secure_bytes.h"

#include <QByteArray>

#include <QCoroTask>

#include <cstdint>
#include <memory>

namespace kelvory::kdbx {

// Limits checked before anything is allocated or derived: a file may ask for any amount of
// memory and time, and the reader must not be made to spend it.
struct KdbxLimits {
    static constexpr qsizetype maxFileSize = qsizetype(512) << 20;
    static constexpr qsizetype maxPayloadSize = qsizetype(512) << 20; // decompressed
    static constexpr std::uint64_t maxArgon2Memory = std::uint64_t(1) << 30;
    static constexpr std::uint64_t maxArgon2Iterations = 4096;
    static constexpr std::uint32_t maxArgon2Parallelism = 256;
    static constexpr std::uint64_t maxAesRounds = std::uint64_t(1) << 31;
};

enum class KdbxCipher { aes256, chacha20 };
enum class KdbxKdf { aes, argon2d, argon2id };

// What the outer header says, checked for form and limits.
struct KdbxHeader {
    quint32 version = 0;
    int major() const { return int(version >> 16); }
    KdbxCipher cipher = KdbxCipher::aes256;
    bool compressed = false;
    QByteArray masterSeed;
    QByteArray encryptionIv;
    // Key derivation.
    KdbxKdf kdf = KdbxKdf::aes;
    QByteArray kdfSeed; // AES seed or Argon2 salt
    std::uint64_t aesRounds = 0;
    std::uint64_t argon2Memory = 0; // bytes
    std::uint64_t argon2Iterations = 0;
    std::uint32_t argon2Parallelism = 0;
    QByteArray argon2Secret;
    QByteArray argon2AssociatedData;
    // Version 3 only: the inner stream and the check of the key.
    QByteArray protectedStreamKey;
    QByteArray streamStartBytes;
    std::uint32_t innerRandomStreamId = 0;
    // The header's bytes as stored (version 4: up to and including the end field).
    qsizetype headerSize = 0;
};

// Reads and checks the outer header; throws KdbxError.
KdbxHeader readKdbxHeader(const QByteArray& file);

// The composite key of a password-only credential: SHA-256(SHA-256(UTF-8 password)).
SecureBytes kdbxCompositeKey(const SecureBytes& passwordUtf8);

// The header's key derivation over the composite key; the slow step.
SecureBytes deriveKdbxKey(const KdbxHeader& header, const SecureBytes& compositeKey);

// Everything after the key derivation: the key check, integrity, decryption, decompression,
// inner stream and XML. Throws KdbxError: invalidCredentials when the key does not fit,
// corrupt when the file was changed or damaged.
KdbxDatabase decryptKdbx(const QByteArray& file, const KdbxHeader& header, const SecureBytes& transformedKey);

// The three steps in one, on the calling thread.
KdbxDatabase openKdbx(const QByteArray& file, const SecureBytes& passwordUtf8);

// openKdbx on a worker thread, awaited.
QCoro::Task<std::shared_ptr<const KdbxDatabase>> openKdbxInBackground(QByteArray file,
                                                                      SecureBytes passwordUtf8);

} // namespace kelvory::kdbx
