#include "tools/password_health.h"

#include "tests/support/peer_process.h"

#include <gtest/gtest.h>

#include <random>

using namespace kelvory;

namespace {

const DateTime kNow = DateTime::utcFromFields(2026, 6, 1, 12);

VaultItem healthLogin(const QString& password, std::optional<DateTime> expires = std::nullopt) {
    VaultItem item;
    item.id = QStringLiteral("id-") + password;
    item.type = CipherType::login;
    item.login = ItemLogin{.password = password, .passwordExpiresAt = expires};
    return item;
}

PasswordHealthReport reportOf(int total, int weak, int reused, int expired, int pwned, bool checked) {
    PasswordHealthReport r;
    r.totalLogins = total;
    r.breachesChecked = checked;
    for (int i = 0; i < total; ++i) {
        PasswordHealthEntry e;
        e.weak = i < weak;
        e.reused = i < reused;
        e.expired = i < expired;
        e.pwned = i < pwned;
        r.entries.push_back(e);
    }
    return r;
}

} // namespace

TEST(PasswordHealth, WeakPasswordsFollowTheLengthAndClassRule) {
    const std::vector<std::pair<QString, bool>> cases = {
        {QStringLiteral("Ab1!xyz"), true},       // 7 characters, whatever they are
        {QStringLiteral("Abcdefg1"), false},     // upper, lower, digit
        {QStringLiteral("abcdefgh"), true},      // one class
        {QStringLiteral("abcdefghijkl"), true},  // lower + length 12
        {QStringLiteral("abcdefghij12"), false}, // lower, digit, length 12
        {QStringLiteral("        "), true},      // only "other"
        {QStringLiteral("éèàùâêîô"), true},      // non-ASCII letters are "other"
        {QStringLiteral("ABCDEFGH1!"), false},   // upper, digit, other
        {QStringLiteral("😀😀😀😀"), true},          // 8 UTF-16 units, one class
    };
    for (const auto& [password, weak] : cases) {
        EXPECT_EQ(isWeakPassword(password), weak) << password.toStdString();
    }
}

TEST(PasswordHealth, OnlyLoginsWithAPasswordOutsideTheTrashAreAnalysed) {
    VaultItem note = healthLogin(QStringLiteral("Secret123!"));
    note.type = CipherType::secureNote;
    VaultItem trashed = healthLogin(QStringLiteral("Secret123!"));
    trashed.deletedDate = kNow;
    VaultItem noLogin;
    const QList<VaultItem> items = {
        healthLogin(QStringLiteral("")),          note, trashed, noLogin, healthLogin(QStringLiteral("   ")),
        healthLogin(QStringLiteral("Secret123!"))};
    const PasswordHealthReport r = analysePasswordHealth(items, kNow);
    ASSERT_EQ(r.totalLogins, 2);
    EXPECT_EQ(r.entries[0].item->login->password, "   "); // blanks are not trimmed away
    EXPECT_EQ(r.entries[1].item->login->password, "Secret123!");
    // The trashed copy of the same password does not make it reused.
    EXPECT_FALSE(r.entries[1].reused);
    EXPECT_FALSE(r.breachesChecked);
}

TEST(PasswordHealth, ReuseIsExactAndExpiryStrictlyBeforeNow) {
    const QList<VaultItem> items = {healthLogin(QStringLiteral("Shared-Pass-1"), kNow),
                                    healthLogin(QStringLiteral("Shared-Pass-1"), kNow.addMicros(-1000000)),
                                    healthLogin(QStringLiteral("shared-pass-1"))};
    const PasswordHealthReport r = analysePasswordHealth(items, kNow);
    ASSERT_EQ(r.entries.size(), 3);
    EXPECT_TRUE(r.entries[0].reused);
    EXPECT_TRUE(r.entries[1].reused);
    EXPECT_FALSE(r.entries[2].reused);
    EXPECT_FALSE(r.entries[0].expired); // expiring exactly now is not expired yet
    EXPECT_TRUE(r.entries[1].expired);
    EXPECT_EQ(r.reusedCount(), 2);
    EXPECT_EQ(r.expiredEntries().size(), 1);
}

TEST(PasswordHealth, ScoresAndBands) {
    struct Case {
        PasswordHealthReport report;
        int score;
        HealthBand band;
    };
    const std::vector<Case> cases = {
        {PasswordHealthReport{}, 100, HealthBand::excellent},
        {reportOf(10, 2, 3, 1, 0, false), 86, HealthBand::excellent},
        {reportOf(10, 2, 3, 1, 1, true), 82, HealthBand::excellent},
        {reportOf(4, 1, 0, 0, 0, false), 93, HealthBand::excellent}, // 92.5 goes up
        {reportOf(2, 0, 2, 0, 0, false), 75, HealthBand::good},
        {reportOf(3, 3, 3, 3, 3, true), 0, HealthBand::poor},
        {reportOf(3, 3, 3, 3, 3, false), 35, HealthBand::poor}, // pwned counts only after a check
        {reportOf(5, 5, 0, 5, 0, false), 60, HealthBand::good},
        {reportOf(5, 5, 2, 0, 0, false), 60, HealthBand::good},
        {reportOf(5, 5, 3, 0, 0, false), 55, HealthBand::fair},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(healthScore(c.report), c.score) << c.report.totalLogins;
        EXPECT_EQ(healthBand(healthScore(c.report)), c.band) << c.score;
    }
    EXPECT_EQ(healthBand(79), HealthBand::good);
    EXPECT_EQ(healthBand(40), HealthBand::fair);
    EXPECT_EQ(healthBand(39), HealthBand::poor);
}

TEST(PasswordHealth, AgreesWithAnIndependentReferenceOnGeneratedVaults) {
    std::mt19937 random(20260601);
    const QStringList pool = {"abcdefgh",  "Abcdefg1",         "abcdefghij12",  "short",
                              "        ",  "Tr0ub4dor&3",      "correct horse", "ÄÖÜäöüßé",
                              "P@ssw0rd!", "LongLowercaseOnly"};
    for (int run = 0; run < 20; ++run) {
        QList<VaultItem> items;
        nlohmann::json logins = nlohmann::json::array();
        const int n = static_cast<int>(random() % 40);
        for (int i = 0; i < n; ++i) {
            const QString password =
                random() % 8 == 0 ? QString() : pool[static_cast<qsizetype>(random() % pool.size())];
            std::optional<DateTime> expires;
            if (random() % 3 == 0) {
                expires = kNow.addMicros((static_cast<std::int64_t>(random() % 5) - 2) * 1000000);
            }
            VaultItem item = healthLogin(password, expires);
            item.id = QString::number(i);
            const bool trashed = random() % 7 == 0;
            if (trashed) {
                item.deletedDate = kNow;
            }
            const bool note = random() % 9 == 0;
            if (note) {
                item.type = CipherType::secureNote;
            }
            items.push_back(item);
            logins.push_back(
                {{"password", password.toStdString()},
                 {"expires", expires ? nlohmann::json(expires->microsSinceEpoch()) : nlohmann::json()},
                 {"trashed", trashed},
                 {"type", note ? "note" : "login"}});
        }
        const bool checked = run % 2 == 1;
        QHash<QString, bool> breaches;
        nlohmann::json pwned = nlohmann::json::array();
        for (const QString& p : {QStringLiteral("P@ssw0rd!"), QStringLiteral("abcdefgh")}) {
            breaches.insert(p, true);
            pwned.push_back(p.toStdString());
        }
        const PasswordHealthReport report = analysePasswordHealth(items, kNow, checked ? &breaches : nullptr);
        const nlohmann::json expected = test::runPeer(QStringLiteral("health_reference.py"), {},
                                                      {{"now", kNow.microsSinceEpoch()},
                                                       {"logins", logins},
                                                       {"pwned", checked ? pwned : nlohmann::json()}});
        ASSERT_EQ(report.entries.size(), expected["entries"].size()) << run;
        for (qsizetype i = 0; i < report.entries.size(); ++i) {
            const auto& e = expected["entries"][static_cast<std::size_t>(i)];
            EXPECT_EQ(report.entries[i].weak, e["weak"].get<bool>()) << run << " " << i;
            EXPECT_EQ(report.entries[i].reused, e["reused"].get<bool>()) << run << " " << i;
            EXPECT_EQ(report.entries[i].expired, e["expired"].get<bool>()) << run << " " << i;
            EXPECT_EQ(report.entries[i].pwned, e["pwned"].get<bool>()) << run << " " << i;
        }
        EXPECT_EQ(healthScore(report), expected["score"].get<int>()) << run;
    }
}
