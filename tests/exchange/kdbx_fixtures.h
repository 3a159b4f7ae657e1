#pragma once

#include "tests/support/peer_process.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace kelvory::test {

inline const QString kPassword = QStringLiteral("correct horse ✓");

// One database made by an independent tool, with what the tool itself reads back from it.
struct PeerDatabase {
    QByteArray bytes;
    nlohmann::json expected;
};

// Each kind of file is made once per run: the tools take a second or two each.
enum class Maker {
    keepassxc31,
    keepassxc41,
    pykeepassArgon2d,
    pykeepassChaCha20Argon2id,
    pykeepassCdataNotes,
    // Entries with KeePassXC's and KeePass 2's TOTP fields, custom fields and two equal entries.
    pykeepassExtras
};

inline const PeerDatabase& peerDatabase(Maker maker) {
    static std::map<Maker, PeerDatabase> made;
    static QTemporaryDir dir;
    if (const auto it = made.find(maker); it != made.end()) {
        return it->second;
    }
    const QString path = dir.filePath(QStringLiteral("db%1.kdbx").arg(int(maker)));
    nlohmann::json request = {{"path", path.toStdString()}, {"password", kPassword.toStdString()}};
    QString command = QStringLiteral("make-pykeepass");
    switch (maker) {
    case Maker::keepassxc31:
        command = QStringLiteral("make-keepassxc");
        break;
    case Maker::keepassxc41:
        command = QStringLiteral("make-keepassxc");
        request["edit"] = true;
        break;
    case Maker::pykeepassArgon2d:
        break;
    case Maker::pykeepassChaCha20Argon2id:
        request["cipher"] = "chacha20";
        request["kdf"] = "argon2id";
        break;
    case Maker::pykeepassCdataNotes:
        request["cdata_notes"] = true;
        break;
    case Maker::pykeepassExtras:
        command = QStringLiteral("make-pykeepass-extras");
        break;
    }
    PeerDatabase db;
    db.expected = test::runPeer(QStringLiteral("kdbx_peer.py"), {command}, request);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    db.bytes = file.readAll();
    return made.emplace(maker, std::move(db)).first->second;
}

} // namespace kelvory::test
