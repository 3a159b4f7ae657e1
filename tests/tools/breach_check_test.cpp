#include "tools/breach_check.h"

#include "tests/support/await.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/hostile_server.h"
#include "tests/support/peak_memory.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// A stand-in for the range service: answers every "/range/XXXXX" from a table of full SHA-1
// digests with their counts (plus a filler line), and records what it was asked.
struct RangeService {
    FakeVaultServer server;
    std::map<QString, qint64> counts;      // full upper-case digest -> count
    std::map<QString, FakeReply> failures; // prefix -> the reply that stands for a failure

    RangeService() {
        const auto answer = [this](const RecordedRequest& r) {
            const QString prefix = r.path.mid(QStringLiteral("/range/").size());
            if (const auto f = failures.find(prefix); f != failures.end()) {
                return f->second;
            }
            QByteArray body = "0000000000000000000000000000000000F:0\r\n";
            for (const auto& [digest, count] : counts) {
                if (digest.startsWith(prefix)) {
                    // Lower case and CRLF line ends, as a reply may come.
                    body += digest.mid(5).toLower().toLatin1() + ':' + QByteArray::number(count) + "\r\n";
                }
            }
            FakeReply reply;
            reply.contentType = "text/plain";
            reply.body = body;
            return reply;
        };
        // The stand-in's routes are exact paths: add one per prefix a test can ask.
        m_answer = answer;
    }
    void expect(const QList<QString>& passwords) {
        for (const QString& p : passwords) {
            server.route("GET", "/range/" + passwordSha1Hex(p).left(5), m_answer);
        }
    }
    BreachCheckSettings settings(int parallel = 4) const {
        BreachCheckSettings s;
        s.rangeBaseUrl = server.baseUrl();
        s.parallelRequests = parallel;
        s.connectTimeoutMs = 2000;
        s.receiveTimeoutMs = 2000;
        return s;
    }

private:
    FakeHandler m_answer;
};

} // namespace

TEST(BreachCheck, DigestsAreFortyUpperCaseHexDigitsOfTheUtf8Bytes) {
    // Independent values: `printf %s … | sha1sum`.
    EXPECT_EQ(passwordSha1Hex("password"), "5BAA61E4C9B93F3F0682250B6CF8331B7EE68FD8");
    EXPECT_EQ(passwordSha1Hex(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(passwordSha1Hex(QStringLiteral("pässwörd")), "F517DDF1D32A112FF1AD55C66D1B12CB38E7E8F7");
}

TEST(BreachCheck, RangeReplyLinesMatchTheSuffixInAnyCase) {
    const QString suffix = QStringLiteral("1E4C9B93F3F0682250B6CF8331B7EE68FD8");
    const struct {
        QByteArray body;
        qint64 count;
    } cases[] = {
        {"1E4C9B93F3F0682250B6CF8331B7EE68FD8:42", 42},
        {"AAAA:3\n1e4c9b93f3f0682250b6cf8331b7ee68fd8:7\r\n", 7}, // lower case, CRLF
        {"1E4C9B93F3F0682250B6CF8331B7EE68FD8:0", 0},             // a filler line
        {"1E4C9B93F3F0682250B6CF8331B7EE68FD8", 1},               // no count
        {"1E4C9B93F3F0682250B6CF8331B7EE68FD8: many ", 1},        // a count that is no number
        {"  1E4C9B93F3F0682250B6CF8331B7EE68FD8 : 5 ", 0},        // blanks inside the suffix piece
        {"1E4C9B93F3F0682250B6CF8331B7EE68FD8: 12 :x", 12},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rangeReplyCount(c.body, suffix), c.count) << c.body.toStdString();
    }
}

TEST(BreachCheck, OnlyFiveDigitPrefixesLeaveTheMachineOncePerPrefix) {
    RangeService range;
    const QList<QString> passwords = {"password", "hunter2", "correct horse battery", "password",
                                      "Tr0ub4dor&3"};
    range.counts[passwordSha1Hex("password")] = 10;
    range.counts[passwordSha1Hex("hunter2")] = 0; // listed only as filler
    range.expect(passwords);

    const BreachCheckOutcome outcome = await(checkPasswordsForBreaches(passwords, range.settings()));
    EXPECT_EQ(outcome.unchecked, 0);
    EXPECT_EQ(outcome.found.size(), 4);
    EXPECT_TRUE(outcome.found.value("password"));
    EXPECT_FALSE(outcome.found.value("hunter2"));
    EXPECT_FALSE(outcome.found.value("correct horse battery"));
    EXPECT_TRUE(outcome.found.contains("Tr0ub4dor&3"));

    const auto requests = range.server.requests();
    ASSERT_EQ(requests.size(), 4u); // the repeated password costs nothing
    QSet<QString> asked;
    for (const RecordedRequest& r : requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_TRUE(QRegularExpression("^/range/[0-9A-F]{5}$").match(r.path).hasMatch())
            << r.path.toStdString();
        EXPECT_TRUE(r.query.isEmpty());
        EXPECT_TRUE(r.body.isEmpty());
        EXPECT_EQ(r.header("Add-Padding"), "true");
        asked.insert(r.path);
        // Nothing of a password or of the rest of its digest goes out, in any header either.
        for (const QString& p : passwords) {
            const QByteArray rest = passwordSha1Hex(p).mid(5).toLatin1();
            EXPECT_FALSE(r.rawPath.contains(rest));
            for (const auto& [name, value] : r.headers) {
                EXPECT_FALSE(value.contains(p.toUtf8()));
                EXPECT_FALSE(value.toUpper().contains(rest));
            }
        }
    }
    EXPECT_EQ(asked.size(), 4);
}

TEST(BreachCheck, AFailedLookupIsUncheckedAndATransportFailureStopsTheRun) {
    RangeService range;
    const QList<QString> passwords = {"alpha-1", "bravo-2", "charlie-3", "delta-4"};
    range.counts[passwordSha1Hex("delta-4")] = 3;
    range.expect(passwords);

    // A refused status costs only its own prefix.
    range.failures[passwordSha1Hex("bravo-2").left(5)] = FakeReply::empty(503);
    BreachCheckOutcome outcome = await(checkPasswordsForBreaches(passwords, range.settings(1)));
    EXPECT_EQ(outcome.unchecked, 1);
    EXPECT_FALSE(outcome.found.contains("bravo-2"));
    EXPECT_TRUE(outcome.found.value("delta-4"));
    EXPECT_EQ(range.server.requests().size(), 4u);

    // A dropped connection stops the run: nothing after it is asked, all of it unchecked.
    range.server.clearRequests();
    FakeReply dropped;
    dropped.close = true;
    range.failures[passwordSha1Hex("bravo-2").left(5)] = dropped;
    outcome = await(checkPasswordsForBreaches(passwords, range.settings(1)));
    EXPECT_EQ(outcome.unchecked, 3);
    EXPECT_EQ(outcome.found.keys(), QList<QString>{"alpha-1"});
    // Qt sends a GET once more on a connection closed before any answer: count prefixes.
    QSet<QString> asked;
    for (const RecordedRequest& r : range.server.requests()) {
        asked.insert(r.path);
    }
    EXPECT_EQ(asked.size(), 2);

    // No service at all: every password unchecked, none reported as safe.
    BreachCheckSettings nowhere = range.settings();
    nowhere.rangeBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort());
    outcome = await(checkPasswordsForBreaches(passwords, nowhere));
    EXPECT_EQ(outcome.unchecked, 4);
    EXPECT_TRUE(outcome.found.isEmpty());
}

TEST(BreachCheck, ADeadServiceTimesOutInsteadOfHanging) {
    SilentServer silent;
    BreachCheckSettings s;
    s.rangeBaseUrl = silent.baseUrl();
    s.receiveTimeoutMs = 300;
    const BreachCheckOutcome outcome =
        await(checkPasswordsForBreaches({"a-password", "b-password"}, s), 10000);
    EXPECT_EQ(outcome.unchecked, 2);
}

// Each lane's range request is bounded by what a range reply holds: a service whose every answer
// is one chunk of 2^44 bytes costs the run no more than one such reply per lane, however fast it
// sends.
TEST(BreachCheck, EndlessRangeRepliesCostEachLaneNoMoreThanARangeReply) {
    constexpr qint64 kMargin = 4 * 1024 * 1024;
    HostileServer endless("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "100000000000\r\n",
                          HostileServer::Body::plain, qint64{1024} * 1024 * 1024);
    BreachCheckSettings s;
    s.rangeBaseUrl = endless.baseUrl();
    s.parallelRequests = 4;
    QList<QString> passwords;
    for (int i = 0; i < 8; ++i) {
        passwords.push_back(QStringLiteral("password-%1").arg(i));
    }
    const PeakMemory peak;
    const BreachCheckOutcome outcome = await(checkPasswordsForBreaches(passwords, s), 60000);
    EXPECT_EQ(outcome.unchecked, 8);
    EXPECT_TRUE(outcome.found.isEmpty());
    if (peak.growthBytes() >= 0) {
        EXPECT_LT(peak.growthBytes(), s.parallelRequests * kRangeReplyLimit + kMargin)
            << "measured as " << PeakMemory::method();
    }
}
