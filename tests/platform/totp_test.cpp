/*
 * Compares generateTotp with the RFC 6238 vectors, with oathtool and with a separate Python
 * calculation, then checks how secrets are read, which parameters are refused and how the
 * countdown runs. The function takes milliseconds while the vectors and both tools use seconds,
 * hence the factors of 1000. The comparisons start real processes and fail if a tool does not exit
 * with 0.
 */
#include "platform/totp.h"

#include "tests/support/failures.h"
#include "tests/support/test_paths.h"
#include "tests/support/tool_process.h"

#include <gtest/gtest.h>

using namespace kelvory;
using test::runTool;

namespace {

// RFC 6238's seeds: 20, 32 and 64 ASCII bytes for SHA-1, SHA-256 and SHA-512, in Base32.
const QString kSeedSha1 = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
// 256 bits need 52 characters of 5 bits, written here without padding, whereas the 64-byte seed
// below takes 103 characters and ends in one "=". The decoder has to accept both forms.
const QString kSeedSha256 = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA");
const QString kSeedSha512 = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
                                           "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNA=");

// Any value other than sha1 and sha256 is named SHA512, so a further algorithm needs a branch of
// its own here. The result is also passed to oathtool as an option value.
const char* modeName(TotpAlgorithm a) {
    return a == TotpAlgorithm::sha1 ? "SHA1" : a == TotpAlgorithm::sha256 ? "SHA256" : "SHA512";
}

} // namespace

TEST(Totp, MatchesTheReferenceVectors) {
    struct Vector {
        std::int64_t seconds;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    };
    // 1111111109 and 1111111111 are two seconds apart but on either side of a step: divided by 30
    // they give 37037036 and 37037037. The first also yields a code with a leading zero that must
    // be kept. 20000000000 does not fit in 32 bits.
    const Vector vectors[] = {
        {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
    };
    for (const Vector& v : vectors) {
        EXPECT_EQ(generateTotp(kSeedSha1, v.seconds * 1000, TotpAlgorithm::sha1, 30, 8), v.sha1) << v.seconds;
        EXPECT_EQ(generateTotp(kSeedSha256, v.seconds * 1000, TotpAlgorithm::sha256, 30, 8), v.sha256);
        EXPECT_EQ(generateTotp(kSeedSha512, v.seconds * 1000, TotpAlgorithm::sha512, 30, 8), v.sha512);
    }
}

TEST(Totp, AgreesWithOathtoolForEveryAlgorithmPeriodAndDigitCount) {
    const QString secret = QStringLiteral("JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI");
    // The last two times are one millisecond apart. With a period of 1 they fall into counters
    // 1700000029 and 1700000030 and need different counters; with 30 both give 56666667. The
    // others check that a fraction of a second is dropped.
    const std::int64_t times[] = {0, 59999, 1700000000123, 1700000029999, 1700000030000};
    for (TotpAlgorithm algorithm : {TotpAlgorithm::sha1, TotpAlgorithm::sha256, TotpAlgorithm::sha512}) {
        for (int period : {1, 30, 60, 90}) {
            for (int digits : {6, 7, 8}) {
                for (std::int64_t ms : times) {
                    // -b reads the secret as Base32, -s sets the step and -N fixes the time, where
                    // "@" introduces seconds since the epoch.
                    const auto tool =
                        runTool(QStringLiteral("oathtool"),
                                {QStringLiteral("--totp=") + modeName(algorithm), QStringLiteral("-b"),
                                 QStringLiteral("-d"), QString::number(digits), QStringLiteral("-s"),
                                 QString::number(period) + u's', QStringLiteral("-N"),
                                 u'@' + QString::number(ms / 1000), secret});
                    ASSERT_EQ(tool.exitCode, 0) << tool.err.toStdString();
                    EXPECT_EQ(generateTotp(secret, ms, algorithm, period, digits).toUtf8(),
                              tool.out.trimmed())
                        << modeName(algorithm) << " period " << period << " digits " << digits << " at "
                        << ms;
                }
            }
        }
    }
}

// oathtool stops at 8 digits; nine and ten are checked against Python's own hmac module.
TEST(Totp, NineAndTenDigitCodesAgreeWithAnIndependentHmac) {
    // The low four bits of the last MAC byte pick an offset, the four bytes there are read as a
    // big-endian number, and the top bit is cleared. That leaves at most 2147483647, so a
    // ten-digit code starts with 0, 1 or 2, and zfill restores leading zeros.
    const char* script = R"(
import base64, hashlib, hmac, struct, sys
secret, t, period, digits, alg = sys.argv[1:]
key = base64.b32decode(secret)
mac = hmac.new(key, struct.pack('>Q', int(t) // int(period)), getattr(hashlib, alg)).digest()
o = mac[-1] & 15
code = (struct.unpack('>I', mac[o:o + 4])[0] & 0x7fffffff) % 10 ** int(digits)
print(str(code).zfill(int(digits)))
)";
    const QString secret = QStringLiteral("JBFHX9CSUMMI2IFV");
    for (int digits : {9, 10}) {
        for (auto [algorithm, name] :
             {std::pair{TotpAlgorithm::sha1, "sha1"}, std::pair{TotpAlgorithm::sha512, "sha512"}}) {
            for (std::int64_t seconds : {59LL, 1700000000LL, 2000000000LL}) {
                const auto tool =
                    runTool(test::systemPython(), {QStringLiteral("-c"), QString::fromUtf8(script), secret,
                                                   QString::number(seconds), QStringLiteral("30"),
                                                   QString::number(digits), QString::fromLatin1(name)});
                ASSERT_EQ(tool.exitCode, 0) << tool.err.toStdString();
                EXPECT_EQ(generateTotp(secret, seconds * 1000, algorithm, 30, digits).toUtf8(),
                          tool.out.trimmed());
            }
        }
    }
}

TEST(Totp, SecretsAreReadAsAuthenticatorsPrintThem) {
    const std::int64_t ms = 1700000000000;
    const QString canonical =
        generateTotp(QStringLiteral("JBFHX9CSUMMI2IFV"), ms, TotpAlgorithm::sha1, 30, 6);
    // Case, spaces, tabs and surplus trailing padding must not change the key, so each variant has
    // to give the same code.
    for (const char* variant :
         {"jbswy3dpehpk3pxp", "JBSW Y3DP EHPK 3PXP", "JBFHX9CSUMMI2IFV====", "jbsw\ty3dpehpk3pxp"}) {
        EXPECT_EQ(generateTotp(QString::fromLatin1(variant), ms, TotpAlgorithm::sha1, 30, 6), canonical)
            << variant;
    }
    const auto decoded = decodeBase32Secret(u"MZXW6YTBOI");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->toByteArray(), "foobar"); // 50 bits: the 2 left over are dropped
}

TEST(Totp, RefusesWhatIsNotBase32AndParametersNoCodeFits) {
    // A secret with nothing left after spaces and padding is refused, not treated as an empty key.
    // The digits 1 and 8 are outside the Base32 alphabet, and "=" is accepted only at the end.
    for (const char* bad :
         {"", "   ", "====", "JBSWY3DP1", "JBSWY3DP8", "JBSW=Y3DP", "JBSWY3DP-EHPK", "ÄBCD"}) {
        EXPECT_FALSE(decodeBase32Secret(QString::fromUtf8(bad))) << bad;
        EXPECT_EQ(test::appErrorOf([&] {
                      generateTotp(QString::fromUtf8(bad), 0, TotpAlgorithm::sha1, 30, 6);
                  }).code(),
                  "invalid_totp_secret")
            << bad;
    }
    const QString secret = QStringLiteral("JBFHX9CSUMMI2IFV");
    // The period must be positive, and 5 and 11 lie just outside the 6 to 10 digits that the tests
    // above accept.
    for (auto [period, digits] : {std::pair{0, 6}, std::pair{-30, 6}, std::pair{30, 5}, std::pair{30, 11}}) {
        EXPECT_EQ(
            test::appErrorOf([&] { generateTotp(secret, 0, TotpAlgorithm::sha1, period, digits); }).code(),
            "invalid_totp_parameters");
    }
}

TEST(Totp, CountdownRunsFromThePeriodDownToOne) {
    EXPECT_EQ(totpSecondsLeft(0, 30), 30);
    // The value is the period minus the whole seconds into it: 999 ms is still second 0 and gives
    // 30, 29999 ms is second 29 and gives 1. Zero is not shown, because the next period starts at
    // that moment.
    EXPECT_EQ(totpSecondsLeft(999, 30), 30);
    EXPECT_EQ(totpSecondsLeft(1000, 30), 29);
    EXPECT_EQ(totpSecondsLeft(29999, 30), 1);
    EXPECT_EQ(totpSecondsLeft(30000, 30), 30);
    EXPECT_EQ(totpCounter(59999, 30), 1);
    EXPECT_EQ(totpCounter(60000, 30), 2);
}
