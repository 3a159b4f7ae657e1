// `CloudConnectionStatus` (`cloudConnectionStatusProvider`: loading, failed, or the map of all
// five, asked at once).
#pragma once

#include "exchange/cloud/cloud_backup.h"
#include "platform/failure.h"
#include "platform/provider_container.h"

#include <QObject>

#include <QCoroTask>

#include <map>
#include <memory>
#include <variant>

namespace kelvory {

class CloudBackupClients;

struct CloudStatusLoading {};
struct CloudStatusFailed {
    Failure failure;
};
using CloudConnectionMap = std::map<CloudProviderType, bool>;
using CloudConnectionState = std::variant<CloudStatusLoading, CloudStatusFailed, CloudConnectionMap>;

// Whether each kind is connected: all five asked at once, the map built in kind order; one
// failing question makes the whole state that failure. `refresh` asks again (the old map stays
// shown meanwhile only when there is one).
class CloudConnectionStatus : public QObject {
    Q_OBJECT
public:
    explicit CloudConnectionStatus(std::shared_ptr<CloudBackupClients> clients);
    const CloudConnectionState& state() const { return m_state; }
    void refresh();
    QCoro::Task<> ready();

signals:
    void changed();

private:
    QCoro::Task<> load(int generation);

    std::shared_ptr<CloudBackupClients> m_clients;
    CloudConnectionState m_state = CloudStatusLoading{};
    int m_generation = 0;
    bool m_loading = false;
};
extern const Provider<CloudConnectionStatus> cloudConnectionStatusProvider;

} // namespace kelvory
