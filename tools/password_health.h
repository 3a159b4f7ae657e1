#pragma once

#include "core/vault_item.h"
#include "platform/date_time.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace kelvory {

// What the analysis reads of one analysed login: plain values that a worker thread may hold.
// The item itself (its notes, fields, attachment keys) never goes to one.
struct LoginPasswordFacts {
    QString password;
    std::optional<DateTime> expiresAt;
};

// One analysed login of the health report.
struct PasswordHealthEntry {
    // The login, shared with the item list the analysis received instead of copied: a report
    // costs a pointer per login, not a second vault. Empty in an entry built from facts only.
    std::shared_ptr<const VaultItem> item;
    bool weak = false;
    bool reused = false;  // another analysed login has the very same password text
    bool pwned = false;   // found by a breach check; false in a report no check built
    bool expired = false; // its password expiry lies before the moment of analysis
};

struct PasswordHealthReport {
    int totalLogins = 0;
    QList<PasswordHealthEntry> entries; // in the order of the analysed item list
    bool breachesChecked = false;
    // After a breach check: distinct analysed passwords without an answer from it (a failed
    // lookup, or a password added since). The check could not say anything about them.
    int breachUnchecked = 0;

    QList<PasswordHealthEntry> weakEntries() const;
    QList<PasswordHealthEntry> reusedEntries() const;
    QList<PasswordHealthEntry> pwnedEntries() const;
    QList<PasswordHealthEntry> expiredEntries() const;
    int weakCount() const;
    int reusedCount() const;
    int pwnedCount() const;
    int expiredCount() const;
};

// A login with a non-empty password (blanks count: nothing is trimmed) that is not in the
// trash. A trashed login is no account the user still relies on, so it never lowers the score.
bool isAnalysedLogin(const VaultItem& item);

// Shorter than 8 UTF-16 code units, or fewer than 3 of: a-z, A-Z, 0-9, any other character,
// length 12 or more (ASCII ranges, case-sensitive).
bool isWeakPassword(const QString& password);

// The analysed logins of an item list, picked without copying an item: the list is shared
// (the caller's copy stays as it was) and the logins are known by their positions in it.
struct AnalysedLogins {
    std::shared_ptr<const QList<VaultItem>> items;
    QList<qsizetype> positions;      // of the analysed logins in items, in list order
    QList<LoginPasswordFacts> facts; // one per position
};
AnalysedLogins selectAnalysedLogins(QList<VaultItem> items);

// The distinct passwords of the logins, first occurrence first.
QList<QString> distinctPasswords(const QList<LoginPasswordFacts>& logins);

// The password texts more than one of the given logins use (exact comparison).
QSet<QString> findReusedPasswords(const QList<LoginPasswordFacts>& analysed);

// The flags of one analysed login (its item left empty); breaches maps password texts to
// what a breach check found (absent: no check ran, pwned stays false).
PasswordHealthEntry buildHealthEntry(const LoginPasswordFacts& login, const QSet<QString>& reused,
                                     const DateTime& now, const QHash<QString, bool>* breaches = nullptr);

// The report over plain values, safe on any thread: every count and flag, the entries without
// their items. With breaches, breachUnchecked counts the passwords the map has no answer for.
PasswordHealthReport analysePasswordFacts(const QList<LoginPasswordFacts>& logins, const DateTime& now,
                                          const QHash<QString, bool>* breaches = nullptr);

// Gives each entry of a report analysePasswordFacts built over logins.facts its item.
void attachAnalysedItems(PasswordHealthReport& report, const AnalysedLogins& logins);

// The report over a vault's items: its analysed logins in list order, analysed at now.
PasswordHealthReport analysePasswordHealth(const QList<VaultItem>& items, const DateTime& now,
                                           const QHash<QString, bool>* breaches = nullptr);

// 100 − 30·weak − 25·reused − 10·expired − 35·pwned (each a share of the analysed logins,
// pwned only after a breach check), rounded half away from zero and kept in 0..100; 100 for
// a report without logins.
int healthScore(const PasswordHealthReport& report);

enum class HealthBand { excellent, good, fair, poor };
// 80..100 excellent, 60..79 good, 40..59 fair, below poor.
HealthBand healthBand(int score);

} // namespace kelvory
