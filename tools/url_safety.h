#pragma once

#include "platform/provider_container.h"
#include "platform/url_threat_type.h"
#include "session/plaintext_holders.h"
#include "tools/server_check.h"

#include <QObject>

#include <QCoroTask>

namespace kelvory {

// "MALWARE", "SOCIAL_ENGINEERING", "UNWANTED_SOFTWARE", "HARMFUL_APPLICATION" (exact); any
// other text, or none, is unknown.
UrlThreatType urlThreatTypeFromServer(const std::optional<QString>& text);

struct UrlVerdict {
    QString url; // as the server returned it
    bool isSafe = true;
    std::optional<UrlThreatType> threatType; // absent when safe
};

struct FlaggedItem {
    VaultItem item;
    QList<UrlVerdict> verdicts; // the unsafe verdicts of the item's URIs
};

struct UrlSafetyReport {
    bool checked = false;
    QList<FlaggedItem> entries; // in the order of the vault's items
    int urlsChecked = 0;        // distinct URIs the server answered for
    int urlsUnchecked = 0;      // distinct URIs whose request failed or never went out
};

struct UrlSafetyState {
    UrlSafetyReport report;
    bool loading = false;
};

// Asks the vault server whether the URIs of the vault's logins are safe. Every distinct URI
// (as stored, blank ones left out) goes out once, 500 per request. The report stays until the
// next check, and goes when the vault locks or the session ends, since it holds the items.
class UrlSafetyNotifier : public QObject, private PlaintextHolder {
    Q_OBJECT
public:
    static constexpr int kBatchSize = 500;

    // The report names the vault's logins: it joins holders as a holder of the server vault's
    // plaintext.
    UrlSafetyNotifier(PlaintextHolders& holders, ServerCheckAccess access, QObject* parent = nullptr);

    const UrlSafetyState& state() const { return m_state; }
    // Does nothing unless the server vault is loaded; never fails.
    QCoro::Task<> checkUrlSafety();
    void clear();

    // The threat of the first verdict whose url is exactly the URI; nothing before a check.
    std::optional<UrlThreatType> threatTypeFor(const QString& uri) const;
    bool isUrlFlagged(const QString& uri) const;

signals:
    void changed();

private:
    void letGoOfPlaintext() override { clear(); }
    bool holdsNoPlaintext() const override {
        return !state().report.checked && state().report.entries.empty();
    }
    void setState(UrlSafetyState next);

    ServerCheckAccess m_access;
    UrlSafetyState m_state;
    quint64 m_generation = 0;
};

extern const Provider<UrlSafetyNotifier> urlSafetyProvider;

} // namespace kelvory
