#include "tools/ssh_key_generator.h"

#include "platform/codecs.h"
#include "tests/support/await.h"
#include "tests/support/tool_process.h"
#include "tools/ssh_wire_buffer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <map>

using namespace kelvory;
using test::await;
using test::runTool;

namespace {

// Reads the SSH wire encodings back, failing the test on a short buffer.
class WireReader {
public:
    explicit WireReader(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    std::uint32_t uint32() {
        const QByteArray b = raw(4);
        return b.size() < 4 ? 0
                            : (std::uint32_t{static_cast<std::uint8_t>(b[0])} << 24) |
                                  (std::uint32_t{static_cast<std::uint8_t>(b[1])} << 16) |
                                  (std::uint32_t{static_cast<std::uint8_t>(b[2])} << 8) |
                                  static_cast<std::uint8_t>(b[3]);
    }
    QByteArray string() { return raw(uint32()); }
    QByteArray raw(qsizetype n) {
        EXPECT_LE(m_at + n, m_bytes.size()) << "wire data ends early";
        const QByteArray out = m_bytes.mid(m_at, n);
        m_at += n;
        return out;
    }
    QByteArray rest() { return raw(m_bytes.size() - m_at); }
    bool atEnd() const { return m_at == m_bytes.size(); }

private:
    QByteArray m_bytes;
    qsizetype m_at = 0;
};

struct PrivateFile {
    QByteArray publicBlob;
    std::uint32_t check1 = 0;
    std::uint32_t check2 = 0;
    qsizetype innerLength = 0;
    QByteArray section; // the per-key fields, read by the caller
    QByteArray comment;
    QByteArray padding;
};

// Splits a private key file into its parts; the per-key section is found by skipping as many
// strings (mpints included) as the key type has.
PrivateFile readPrivateFile(const QString& text, int sectionStrings) {
    PrivateFile file;
    QStringList lines = text.split(u'\n');
    EXPECT_TRUE(text.endsWith(u'\n'));
    EXPECT_EQ(lines.takeLast(), ""); // after the final line break
    EXPECT_EQ(lines.takeFirst(), "-----BEGIN OPENSSH PRIVATE KEY-----");
    EXPECT_EQ(lines.takeLast(), "-----END OPENSSH PRIVATE KEY-----");
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i + 1 < lines.size()) {
            EXPECT_EQ(lines[i].size(), 70) << i;
        } else {
            EXPECT_GT(lines[i].size(), 0);
            EXPECT_LE(lines[i].size(), 70);
        }
    }
    const auto outer = codec::base64Decode(lines.join(QString()));
    EXPECT_TRUE(outer);
    WireReader r(outer.value_or(QByteArray()));
    EXPECT_EQ(r.raw(15), QByteArray("openssh-key-v1", 15));
    EXPECT_EQ(r.string(), "none");
    EXPECT_EQ(r.string(), "none");
    EXPECT_EQ(r.string(), "");
    EXPECT_EQ(r.uint32(), 1u);
    file.publicBlob = r.string();
    const QByteArray inner = r.string();
    EXPECT_TRUE(r.atEnd());
    file.innerLength = inner.size();

    WireReader in(inner);
    file.check1 = in.uint32();
    file.check2 = in.uint32();
    const qsizetype sectionStart = 8;
    for (int i = 0; i < sectionStrings; ++i) {
        in.string();
    }
    file.comment = in.string();
    file.padding = in.rest();
    const qsizetype sectionLength =
        inner.size() - sectionStart - 4 - file.comment.size() - file.padding.size();
    file.section = inner.mid(sectionStart, sectionLength);
    return file;
}

QByteArray publicBlobOf(const QString& line) {
    return codec::base64Decode(line.section(u' ', 1, 1)).value_or(QByteArray());
}

struct Generated {
    SshKeyType type;
    QString comment;
    int sectionStrings; // strings and mpints in the per-key section
    int bits;
    const char* typeName;
    const char* keygenLabel;
    SshKeyPair pair;
};

class SshKeyGeneratorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys = new std::vector<Generated>{
            {SshKeyType::rsa, QStringLiteral("alice@kelvory RSA"), 7, 4096, "ssh-rsa", "(RSA)", {}},
            {SshKeyType::ed25519, QStringLiteral("büro ed25519"), 3, 256, "ssh-ed25519", "(ED25519)", {}},
            {SshKeyType::ecdsa, QStringLiteral("ecdsa key"), 4, 256, "ecdsa-sha2-nistp256", "(ECDSA)", {}},
            {SshKeyType::ed25519, QString(), 3, 256, "ssh-ed25519", "(ED25519)", {}},
        };
        for (Generated& g : *keys) {
            g.pair = await(generateSshKey(g.comment, g.type), 300000);
        }
    }
    static void TearDownTestSuite() {
        delete keys;
        keys = nullptr;
    }
    static std::vector<Generated>* keys;

    QTemporaryDir dir;
    QString write(const QString& name, const QByteArray& bytes, QFile::Permissions permissions) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        f.setPermissions(permissions);
        return path;
    }
};
std::vector<Generated>* SshKeyGeneratorTest::keys = nullptr;

} // namespace

TEST_F(SshKeyGeneratorTest, OpenSshDerivesTheSamePublicKeyAndFingerprintAndVerifiesSignatures) {
    const auto owner = QFile::ReadOwner | QFile::WriteOwner;
    for (const Generated& g : *keys) {
        SCOPED_TRACE(sshKeyTypeText(g.type).toStdString() + " '" + g.comment.toStdString() + "'");
        const QString key = write(QStringLiteral("key"), g.pair.privateKey.toUtf8(), owner);

        const auto derived =
            runTool(QStringLiteral("ssh-keygen"), {QStringLiteral("-y"), QStringLiteral("-f"), key});
        ASSERT_EQ(derived.exitCode, 0) << derived.err.toStdString();
        EXPECT_EQ(QString::fromUtf8(derived.out.trimmed()), g.pair.publicKey);

        const auto listed =
            runTool(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-E"),
                                                   QStringLiteral("sha256"), QStringLiteral("-f"), key});
        ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
        const QStringList fields = QString::fromUtf8(listed.out.trimmed()).split(u' ');
        ASSERT_GE(fields.size(), 3);
        EXPECT_EQ(fields[0], QString::number(g.bits));
        EXPECT_EQ(fields[1], g.pair.fingerprint);
        EXPECT_EQ(fields.last(), QString::fromLatin1(g.keygenLabel));

        const QString data = write(QStringLiteral("data"), "signed by a generated key", owner);
        const auto signature = runTool(QStringLiteral("ssh-keygen"),
                                       {QStringLiteral("-Y"), QStringLiteral("sign"), QStringLiteral("-f"),
                                        key, QStringLiteral("-n"), QStringLiteral("file"), data});
        ASSERT_EQ(signature.exitCode, 0) << signature.err.toStdString();
        const QString allowed =
            write(QStringLiteral("allowed"), "signer@kelvory " + g.pair.publicKey.toUtf8() + "\n", owner);
        const QStringList verify = {QStringLiteral("-Y"), QStringLiteral("verify"),
                                    QStringLiteral("-f"), allowed,
                                    QStringLiteral("-I"), QStringLiteral("signer@kelvory"),
                                    QStringLiteral("-n"), QStringLiteral("file"),
                                    QStringLiteral("-s"), data + QStringLiteral(".sig")};
        const auto verified = runTool(QStringLiteral("ssh-keygen"), verify, "signed by a generated key");
        EXPECT_EQ(verified.exitCode, 0) << verified.err.toStdString();
        const auto tampered = runTool(QStringLiteral("ssh-keygen"), verify, "signed by another key");
        EXPECT_NE(tampered.exitCode, 0);
        QFile::remove(data + QStringLiteral(".sig"));
    }
}

TEST_F(SshKeyGeneratorTest, FilesFollowTheOpenSshLayout) {
    for (const Generated& g : *keys) {
        SCOPED_TRACE(sshKeyTypeText(g.type).toStdString());
        const QStringList line = g.pair.publicKey.split(u' ');
        EXPECT_EQ(line[0], QString::fromLatin1(g.typeName));
        EXPECT_EQ(line.size(), g.comment.isEmpty() ? 2 : 2 + g.comment.count(u' ') + 1);
        EXPECT_FALSE(g.pair.publicKey.contains(u'\n'));
        EXPECT_TRUE(g.pair.fingerprint.startsWith(QStringLiteral("SHA256:")));
        EXPECT_EQ(g.pair.fingerprint.size(), 7 + 43);

        const PrivateFile file = readPrivateFile(g.pair.privateKey, g.sectionStrings);
        EXPECT_EQ(file.publicBlob, publicBlobOf(g.pair.publicKey));
        EXPECT_EQ(file.check1, file.check2);
        EXPECT_EQ(file.innerLength % 8, 0);
        EXPECT_LT(file.padding.size(), 8);
        for (qsizetype i = 0; i < file.padding.size(); ++i) {
            EXPECT_EQ(file.padding[i], static_cast<char>(i + 1));
        }
        EXPECT_EQ(file.comment, g.comment.toUtf8());

        WireReader blob(file.publicBlob);
        WireReader section(file.section);
        EXPECT_EQ(blob.string(), g.typeName);
        EXPECT_EQ(section.string(), g.typeName);
        switch (g.type) {
        case SshKeyType::rsa: {
            EXPECT_EQ(blob.string(), QByteArray::fromHex("010001"));
            const QByteArray n = blob.string();
            EXPECT_EQ(n.size(), 513); // the top bit of a 4096-bit modulus asks for a zero byte in front
            EXPECT_EQ(n[0], '\0');
            EXPECT_NE(static_cast<std::uint8_t>(n[1]) & 0x80, 0);
            EXPECT_EQ(section.string(), n);
            EXPECT_EQ(section.string(), QByteArray::fromHex("010001"));
            break;
        }
        case SshKeyType::ed25519: {
            const QByteArray pub = blob.string();
            EXPECT_EQ(pub.size(), 32);
            EXPECT_EQ(section.string(), pub);
            const QByteArray secret = section.string();
            EXPECT_EQ(secret.size(), 64);
            EXPECT_EQ(secret.right(32), pub);
            break;
        }
        case SshKeyType::ecdsa: {
            EXPECT_EQ(file.publicBlob.size(), 104); // fixed, however short the coordinates are
            EXPECT_EQ(blob.string(), "nistp256");
            const QByteArray point = blob.string();
            EXPECT_EQ(point.size(), 65);
            EXPECT_EQ(point[0], '\x04');
            EXPECT_EQ(section.string(), "nistp256");
            EXPECT_EQ(section.string(), point);
            EXPECT_LE(section.string().size(), 33);
            break;
        }
        }
        EXPECT_TRUE(blob.atEnd());
    }
}

TEST_F(SshKeyGeneratorTest, EachFileGetsItsOwnCheckValue) {
    const PrivateFile a = readPrivateFile((*keys)[1].pair.privateKey, 3);
    const PrivateFile b = readPrivateFile((*keys)[3].pair.privateKey, 3);
    EXPECT_NE(a.check1, b.check1);
}

namespace {
// A coroutine of its own (not a lambda, whose captures die with the temporary closure).
QCoro::Task<> generateAndRecord(bool* done, QThread** resumedOn) {
    const QString comment;
    co_await generateSshKey(comment, SshKeyType::rsa);
    *resumedOn = QThread::currentThread();
    *done = true;
}
} // namespace

TEST(SshKeyGeneration, RunsOnAWorkerAndResumesOnTheCallersThread) {
    bool done = false;
    QThread* resumedOn = nullptr;
    auto task = generateAndRecord(&done, &resumedOn);
    EXPECT_FALSE(done); // the call returned while the key was still being made
    await(std::move(task), 300000);
    EXPECT_TRUE(done);
    EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
}

TEST(SshKeyComment, ControlCharactersAndLineSeparatorsBecomeBlanks) {
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("plain comment"), QStringLiteral("plain comment")},
        {QStringLiteral("a\nb"), QStringLiteral("a b")},
        {QStringLiteral("a\r\nb\tc"), QStringLiteral("a  b c")},
        {QStringLiteral("x") + QChar(0x7f) + QChar(0x85) + QChar(0x2028) + QChar(0x2029) + QChar(0x00),
         QStringLiteral("x     ")},
        {QStringLiteral("Büro ✓ 日本"), QStringLiteral("Büro ✓ 日本")},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(sanitizeSshKeyComment(in), out);
    }
}

TEST_F(SshKeyGeneratorTest, ACommentWithLineBreaksStaysOnTheOneLineOpenSshReads) {
    const SshKeyPair pair = generateEd25519SshKey(QStringLiteral("first\r\nsecond\x01"));
    EXPECT_TRUE(pair.publicKey.endsWith(QStringLiteral(" first  second ")));
    EXPECT_EQ(readPrivateFile(pair.privateKey, 3).comment, "first  second ");
    const QString key =
        write(QStringLiteral("key"), pair.privateKey.toUtf8(), QFile::ReadOwner | QFile::WriteOwner);
    const auto derived =
        runTool(QStringLiteral("ssh-keygen"), {QStringLiteral("-y"), QStringLiteral("-f"), key});
    ASSERT_EQ(derived.exitCode, 0) << derived.err.toStdString();
    EXPECT_EQ(derived.out, pair.publicKey.toUtf8() + "\n");
}

TEST(OpenSshPrivateKeyEncoding, PadsTheInnerBlockWithOneTwoThreeToAMultipleOfEight) {
    const QByteArray blob = QByteArray::fromHex("0000000474657374");
    for (int sectionLength = 0; sectionLength < 8; ++sectionLength) {
        const QByteArray section(sectionLength, '\xaa');
        const QString text = encodeOpenSshPrivateKey(QString(), crypto::view(section), crypto::view(blob));
        const auto outer = codec::base64Decode(text.section(u'\n', 1, -3).remove(u'\n'));
        ASSERT_TRUE(outer);
        const QByteArray inner = outer->right(outer->size() - (15 + 8 + 8 + 4 + 4 + 4 + blob.size() + 4));
        const qsizetype unpadded = 8 + sectionLength + 4;
        const qsizetype missing = (8 - unpadded % 8) % 8;
        ASSERT_EQ(inner.size(), unpadded + missing) << sectionLength;
        QByteArray expected;
        for (int k = 1; k <= missing; ++k) {
            expected.append(static_cast<char>(k));
        }
        EXPECT_EQ(inner.right(missing), expected) << sectionLength;
        EXPECT_EQ(inner.mid(8 + sectionLength, 4), QByteArray(4, '\0')); // an empty comment
    }
    // With a 7-byte section 5 bytes are missing: 1, 2, 3, 4, 5.
    EXPECT_EQ((8 - (8 + 7 + 4) % 8) % 8, 5);
}

TEST(SshWireBuffer, WritesTheRfc4251Encodings) {
    const std::vector<std::pair<QByteArray, QByteArray>> mpints = {
        {QByteArray(), "00000000"},
        {QByteArray::fromHex("00"), "00000000"},
        {QByteArray::fromHex("0000"), "00000000"},
        {QByteArray::fromHex("09a378f9b2e332a7"), "0000000809a378f9b2e332a7"},
        {QByteArray::fromHex("0009a378f9b2e332a7"), "0000000809a378f9b2e332a7"},
        {QByteArray::fromHex("80"), "000000020080"},
        {QByteArray::fromHex("7f"), "000000017f"},
        {QByteArray::fromHex("ff01"), "0000000300ff01"},
    };
    for (const auto& [value, wire] : mpints) {
        SshWireBuffer b;
        b.writeMpint(crypto::view(value));
        EXPECT_EQ(b.toByteArray().toHex(), wire) << value.toHex().toStdString();
    }
    SshWireBuffer b;
    b.writeUint32(0x01020304);
    b.writeString(QByteArray("testing"));
    b.writeRaw(crypto::view(QByteArray("!")));
    b.writeString(QByteArray());
    EXPECT_EQ(b.toByteArray().toHex(), "01020304"
                                       "0000000774657374696e67"
                                       "21"
                                       "00000000");
    EXPECT_EQ(b.length(), 4u + 11u + 1u + 4u);
    SshWireBuffer big; // grows past its first allocation without losing bytes
    const QByteArray chunk(1000, 'z');
    for (int i = 0; i < 10; ++i) {
        big.writeRaw(crypto::view(chunk));
    }
    EXPECT_EQ(big.toByteArray(), chunk.repeated(10));
}

TEST(SshWireBuffer, FixedWidthCoordinatesArePaddedOnTheLeftOrCut) {
    EXPECT_EQ(bigIntToBytes(crypto::view(QByteArray())), QByteArray(1, '\0'));
    EXPECT_EQ(bigIntToBytes(crypto::view(QByteArray::fromHex("000102"))), QByteArray::fromHex("0102"));
    EXPECT_EQ(bigIntToFixed32(crypto::view(QByteArray::fromHex("01"))), QByteArray(31, '\0') + '\x01');
    const QByteArray full(32, '\xff');
    EXPECT_EQ(bigIntToFixed32(crypto::view('\0' + full)), full);
    EXPECT_EQ(bigIntToFixed32(crypto::view("\x01\x02" + full)), full);
}
