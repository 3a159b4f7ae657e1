/*
 * Rates the logins of a vault by weak, reused, expired and breached passwords and turns the result
 * into a score. The work runs in three steps: selecting the logins and copying out their password
 * facts, analysing those facts alone, and attaching the vault items to the entries. The steps are
 * joined by position only, so facts, positions and entries must keep the same order. Breach
 * answers are optional, and their absence is recorded in the report.
 */
#include "tools/password_health.h"

#include <algorithm>
#include <cmath>

namespace kelvory {

namespace {

template <typename Flag>
QList<PasswordHealthEntry> entriesWith(const QList<PasswordHealthEntry>& entries, Flag flag) {
    // Copies the matching entries in their original order; the copies share the vault items they
    // point to.
    QList<PasswordHealthEntry> out;
    for (const PasswordHealthEntry& e : entries) {
        if (flag(e)) {
            out.push_back(e);
        }
    }
    return out;
}

template <typename Flag> int countWith(const QList<PasswordHealthEntry>& entries, Flag flag) {
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), flag));
}

const auto isWeak = [](const PasswordHealthEntry& e) { return e.weak; };
const auto isReused = [](const PasswordHealthEntry& e) { return e.reused; };
const auto isPwned = [](const PasswordHealthEntry& e) { return e.pwned; };
const auto isExpired = [](const PasswordHealthEntry& e) { return e.expired; };

// total must not be zero; healthScore returns before calling this for an empty report.
double share(int count, int total) {
    return std::clamp(static_cast<double>(count) / static_cast<double>(total), 0.0, 1.0);
}

} // namespace

QList<PasswordHealthEntry> PasswordHealthReport::weakEntries() const {
    return entriesWith(entries, isWeak);
}
QList<PasswordHealthEntry> PasswordHealthReport::reusedEntries() const {
    return entriesWith(entries, isReused);
}
QList<PasswordHealthEntry> PasswordHealthReport::pwnedEntries() const {
    return entriesWith(entries, isPwned);
}
QList<PasswordHealthEntry> PasswordHealthReport::expiredEntries() const {
    return entriesWith(entries, isExpired);
}
int PasswordHealthReport::weakCount() const {
    return countWith(entries, isWeak);
}
int PasswordHealthReport::reusedCount() const {
    return countWith(entries, isReused);
}
int PasswordHealthReport::pwnedCount() const {
    return countWith(entries, isPwned);
}
int PasswordHealthReport::expiredCount() const {
    return countWith(entries, isExpired);
}

bool isAnalysedLogin(const VaultItem& item) {
    // The tests run from left to right, so login and password are known to be present before they
    // are dereferenced.
    return item.type == CipherType::login && !item.deletedDate && item.login && item.login->password &&
           !item.login->password->isEmpty();
}

bool isWeakPassword(const QString& password) {
    if (password.size() < 8) {
        return true;
    }
    bool lower = false;
    bool upper = false;
    bool digit = false;
    bool other = false;
    for (const QChar c : password) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z') {
            lower = true;
        } else if (u >= u'A' && u <= u'Z') {
            upper = true;
        } else if (u >= u'0' && u <= u'9') {
            digit = true;
        } else {
            other = true;
        }
    }
    // Four character kinds and a length of 12 each give a point, and three are needed. "Abcdefg1"
    // has three kinds and passes; twelve lower-case letters have one kind plus the length and stay
    // weak. Letters outside ASCII count as other.
    const int criteria = int(lower) + int(upper) + int(digit) + int(other) + int(password.size() >= 12);
    return criteria < 3;
}

AnalysedLogins selectAnalysedLogins(QList<VaultItem> items) {
    AnalysedLogins out;
    // The list moves into shared, constant storage first, so positions refer to the very list
    // whose items the entries later point into.
    out.items = std::make_shared<const QList<VaultItem>>(std::move(items));
    const QList<VaultItem>& all = *out.items;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const VaultItem& item = all.at(i);
        if (isAnalysedLogin(item)) {
            // Added in pairs: positions[n] is the place in the list of the login behind facts[n].
            out.positions.push_back(i);
            out.facts.push_back({*item.login->password, item.login->passwordExpiresAt});
        }
    }
    return out;
}

QList<QString> distinctPasswords(const QList<LoginPasswordFacts>& logins) {
    QList<QString> out;
    QSet<QString> seen;
    seen.reserve(logins.size());
    for (const LoginPasswordFacts& login : logins) {
        // Keeps the first occurrence, so the result follows the order of the logins.
        if (!seen.contains(login.password)) {
            seen.insert(login.password);
            out.push_back(login.password);
        }
    }
    return out;
}

QSet<QString> findReusedPasswords(const QList<LoginPasswordFacts>& analysed) {
    QHash<QString, int> counts;
    counts.reserve(analysed.size());
    for (const LoginPasswordFacts& login : analysed) {
        // Logins without a password must not count as reusing one another. The selection above
        // drops them already, but facts can also come in directly.
        if (!login.password.isEmpty()) {
            ++counts[login.password];
        }
    }
    QSet<QString> reused;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // Passwords A, B, A give the set {A}, and both logins with A are then marked as reused.
        if (it.value() > 1) {
            reused.insert(it.key());
        }
    }
    return reused;
}

PasswordHealthEntry buildHealthEntry(const LoginPasswordFacts& login, const QSet<QString>& reused,
                                     const DateTime& now, const QHash<QString, bool>* breaches) {
    PasswordHealthEntry entry;
    entry.weak = isWeakPassword(login.password);
    entry.reused = reused.contains(login.password);
    // A login without an expiry date does not expire, and one expiring exactly now is not expired
    // yet.
    entry.expired = login.expiresAt && login.expiresAt->isBefore(now);
    // A password without an answer is not marked as breached; the report's breachUnchecked shows
    // that such gaps exist.
    entry.pwned = breaches && breaches->value(login.password, false);
    return entry;
}

PasswordHealthReport analysePasswordFacts(const QList<LoginPasswordFacts>& logins, const DateTime& now,
                                          const QHash<QString, bool>* breaches) {
    const QSet<QString> reused = findReusedPasswords(logins);
    PasswordHealthReport report;
    report.totalLogins = static_cast<int>(logins.size());
    // A null pointer means no check was made, while an empty map means one that answered nothing:
    // three distinct passwords then give breachUnchecked 3.
    report.breachesChecked = breaches != nullptr;
    report.entries.reserve(logins.size());
    for (const LoginPasswordFacts& login : logins) {
        report.entries.push_back(buildHealthEntry(login, reused, now, breaches));
    }
    if (breaches) {
        for (const QString& password : distinctPasswords(logins)) {
            // Counts distinct passwords, not logins: two logins sharing an unanswered password add
            // one.
            report.breachUnchecked += breaches->contains(password) ? 0 : 1;
        }
    }
    return report;
}

// The report must come from the facts of these same logins, because entry i is matched to
// positions[i].
void attachAnalysedItems(PasswordHealthReport& report, const AnalysedLogins& logins) {
    for (qsizetype i = 0; i < report.entries.size(); ++i) {
        // Shares ownership of the whole list: an entry keeps its item alive without a copy.
        report.entries[i].item =
            std::shared_ptr<const VaultItem>(logins.items, &logins.items->at(logins.positions.at(i)));
    }
}

PasswordHealthReport analysePasswordHealth(const QList<VaultItem>& items, const DateTime& now,
                                           const QHash<QString, bool>* breaches) {
    // Copying a QList shares its data, so passing the items by value does not duplicate them.
    const AnalysedLogins logins = selectAnalysedLogins(items);
    PasswordHealthReport report = analysePasswordFacts(logins.facts, now, breaches);
    attachAnalysedItems(report, logins);
    return report;
}

int healthScore(const PasswordHealthReport& report) {
    // An empty vault scores full marks, and leaving here avoids a division by zero.
    if (report.totalLogins == 0) {
        return 100;
    }
    const int total = report.totalLogins;
    const double w = share(report.weakCount(), total);
    const double r = share(report.reusedCount(), total);
    const double e = share(report.expiredCount(), total);
    const double p = report.breachesChecked ? share(report.pwnedCount(), total) : 0.0;
    // The weights add up to 100, and a login with several flags costs points for each. Of 10
    // logins, 1 weak, 4 reused and 2 breached give 100 - 3 - 10 - 7 = 80. Without a breach check
    // the score cannot fall below 35.
    const double raw = 100.0 - 30.0 * w - 25.0 * r - 10.0 * e - 35.0 * p;
    return static_cast<int>(std::clamp(std::round(raw), 0.0, 100.0));
}

HealthBand healthBand(int score) {
    // The bounds are inclusive and tested from the top down, so 80 is excellent and 79 is good.
    if (score >= 80) {
        return HealthBand::excellent;
    }
    if (score >= 60) {
        return HealthBand::good;
    }
    if (score >= 40) {
        return HealthBand::fair;
    }
    return HealthBand::poor;
}

} // namespace kelvory
