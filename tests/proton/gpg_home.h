#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace kelvory::test {

// A private GnuPG home in a temporary folder for making keys and messages with gpg, the
// independent side of the OpenPGP tests. Its agent is stopped when it goes.
class GpgHome {
public:
    GpgHome() {
        // The agent's socket path must stay short, so the folder sits directly in /tmp.
        m_dir.emplace(QStringLiteral("/tmp/kgpg-XXXXXX"));
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The lowest iteration count the agent accepts keeps exports and unlocks fast.
        QFile conf(m_dir->path() + QStringLiteral("/gpg-agent.conf"));
        if (conf.open(QIODevice::WriteOnly)) {
            conf.write("s2k-count 65536\nallow-loopback-pinentry\n");
        }
    }
    ~GpgHome() { run(QStringLiteral("gpgconf"), {QStringLiteral("--kill"), QStringLiteral("gpg-agent")}); }
    GpgHome(const GpgHome&) = delete;
    GpgHome& operator=(const GpgHome&) = delete;

    QString path() const { return m_dir->path(); }

    // gpg with the input on standard input; fails the test when gpg does.
    QByteArray gpg(const QStringList& args, const QByteArray& input = {}) {
        QStringList all{QStringLiteral("--batch"),  QStringLiteral("--no-tty"),
                        QStringLiteral("--quiet"),  QStringLiteral("--pinentry-mode"),
                        QStringLiteral("loopback"), QStringLiteral("--trust-model"),
                        QStringLiteral("always")};
        all << args;
        QByteArray err;
        int code = 0;
        const QByteArray out = run(QStringLiteral("gpg"), all, input, &err, &code);
        EXPECT_EQ(code, 0) << "gpg " << args.join(QLatin1Char(' ')).toStdString() << "\n"
                           << err.toStdString();
        return out;
    }

    // A new key for the address: an RSA-2048 signing key with an RSA-2048 encryption
    // subkey, or an Ed25519 signing key with a Curve25519 encryption subkey.
    void makeKey(const QString& address, bool rsa, const QString& passphrase) {
        gpg({QStringLiteral("--passphrase"), passphrase, QStringLiteral("--quick-gen-key"), address,
             rsa ? QStringLiteral("rsa2048") : QStringLiteral("ed25519"), QStringLiteral("sign"),
             QStringLiteral("never")});
        gpg({QStringLiteral("--passphrase"), passphrase, QStringLiteral("--quick-add-key"),
             fingerprint(address), rsa ? QStringLiteral("rsa2048") : QStringLiteral("cv25519"),
             QStringLiteral("encr"), QStringLiteral("never")});
    }

    QString fingerprint(const QString& address) { return colonField(address, "fpr", 9, 0); }
    // The long key id of the address's encryption subkey.
    QString subkeyId(const QString& address) { return colonField(address, "sub", 4, 0); }

    QString armoredSecretKey(const QString& address, const QString& passphrase) {
        return QString::fromLatin1(gpg({QStringLiteral("--passphrase"), passphrase, QStringLiteral("--armor"),
                                        QStringLiteral("--export-secret-keys"), address}));
    }

    QByteArray encrypt(const QByteArray& data, const QStringList& recipients, const QStringList& extra = {}) {
        QStringList args;
        for (const QString& r : recipients) {
            args << QStringLiteral("-r") << r;
        }
        args << extra << QStringLiteral("--encrypt");
        return gpg(args, data);
    }

private:
    QString colonField(const QString& address, const char* record, int field, int nth) {
        const QByteArray listing =
            gpg({QStringLiteral("--with-colons"), QStringLiteral("--list-keys"), address});
        int seen = 0;
        for (const QByteArray& line : listing.split('\n')) {
            const QList<QByteArray> parts = line.split(':');
            if (parts.value(0) == record && seen++ == nth) {
                return QString::fromLatin1(parts.value(field));
            }
        }
        return {};
    }

    QByteArray run(const QString& program, const QStringList& args, const QByteArray& input = {},
                   QByteArray* err = nullptr, int* code = nullptr) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GNUPGHOME"), m_dir->path());
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!p.waitForStarted(10000)) {
            ADD_FAILURE() << "could not start " << program.toStdString();
            return {};
        }
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(60000);
        if (err) {
            *err = p.readAllStandardError();
        }
        if (code) {
            *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        }
        return p.readAllStandardOutput();
    }

    std::optional<QTemporaryDir> m_dir;
};

} // namespace kelvory::test
