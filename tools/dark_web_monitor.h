#pragma once

#include "platform/provider_container.h"
#include "session/plaintext_holders.h"
#include "tools/server_check.h"

#include <QObject>
#include <QRegularExpression>

#include <QCoroTask>

namespace kelvory {

// One breach as the server describes it.
struct BreachInfo {
    QString name;
    QString title;
    QString breachDate; // shown as received
    qint64 pwnCount = 0;
    QStringList dataClasses;
    bool isSensitive = false;
    bool operator==(const BreachInfo&) const = default;
};

// Reads one breach object of the reply; AppError "json_invalid" on a value of the wrong type.
BreachInfo breachInfoFromJson(const nlohmann::json& object);

struct EmailBreachResult {
    bool isCompromised = false;
    QList<BreachInfo> breaches;
};

// One affected login.
struct BreachedAccount {
    VaultItem item;
    QString email; // as the server returned it
    QList<BreachInfo> breaches;
};

struct DarkWebReport {
    bool checked = false; // a check has run
    QList<BreachedAccount> entries;
    int emailsChecked = 0;   // distinct addresses the server answered for
    int emailsUnchecked = 0; // distinct addresses whose request failed or never went out
};

// A user name that is an e-mail address: one "@", no white space, a "." with text on both
// sides after the "@". The address sent is the user name trimmed and lower-cased.
std::optional<QString> darkWebEmailOf(const VaultItem& item);

struct DarkWebState {
    DarkWebReport report;
    bool loading = false;
};

// Asks the vault server which e-mail addresses used as login user names appear in known
// breaches. Only the distinct addresses go out, 50 per request. The report stays until the
// next check, and goes when the vault locks or the session ends, since it holds the items.
class DarkWebMonitorNotifier : public QObject, private PlaintextHolder {
    Q_OBJECT
public:
    static constexpr int kBatchSize = 50;

    // The report names the vault's logins: it joins holders as a holder of the server vault's
    // plaintext.
    DarkWebMonitorNotifier(PlaintextHolders& holders, ServerCheckAccess access, QObject* parent = nullptr);

    const DarkWebState& state() const { return m_state; }
    // Does nothing unless the server vault is loaded; never fails.
    QCoro::Task<> checkDarkWeb();
    void clear();

signals:
    void changed();

private:
    void letGoOfPlaintext() override { clear(); }
    bool holdsNoPlaintext() const override { return state().report.entries.empty(); }
    void setState(DarkWebState next);

    ServerCheckAccess m_access;
    DarkWebState m_state;
    quint64 m_generation = 0;
};

extern const Provider<DarkWebMonitorNotifier> darkWebMonitorProvider;

} // namespace kelvory
