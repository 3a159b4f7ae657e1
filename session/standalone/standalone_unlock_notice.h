#pragma once

#include "platform/provider_container.h"

#include <QObject>

namespace kelvory {

// Why the standalone vault is locked, when something other than the user locked it on
// purpose: the unlock screen says so until the vault is open again. A restore locks the vault
// and then replaces its file, and its own screen is gone by the time the unlock screen shows.
class StandaloneUnlockNotice : public QObject {
    Q_OBJECT
public:
    enum class Reason { none, restored };

    Reason reason() const { return m_reason; }
    void set(Reason reason);
    // The provider's notice clears itself once the vault is open again.
    void clear() { set(Reason::none); }

signals:
    void changed();

private:
    Reason m_reason = Reason::none;
};

extern const Provider<StandaloneUnlockNotice> standaloneUnlockNoticeProvider;

} // namespace kelvory
