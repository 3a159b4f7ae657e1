#pragma once

#include "account/device_info.h"

#include "platform/failure.h"
#include "platform/provider_container.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

class DevicesRepository;

struct DevicesState {
    QList<DeviceInfo> devices; // in the server's order
    bool loading = false;
    std::optional<Failure> error;
    bool operator==(const DevicesState&) const = default;
};

// The account's devices as the devices page shows them. A failed load keeps the list it had
// beside the failure; a failed action leaves the state as it was and reaches the caller.
class DevicesNotifier : public QObject {
    Q_OBJECT
public:
    explicit DevicesNotifier(std::shared_ptr<DevicesRepository> repository);

    const DevicesState& state() const { return m_state; }

    QCoro::Task<> loadDevices();
    QCoro::Task<> removeDevice(QString id);
    // The device the server answers with takes the place of every entry with its id; an
    // answer without one leaves the list until the next load.
    QCoro::Task<> requestWipe(QString id);
    QCoro::Task<> cancelWipe(QString id);

signals:
    void changed();

private:
    void setState(DevicesState state);
    void replaceDevice(const std::optional<DeviceInfo>& device);

    std::shared_ptr<DevicesRepository> m_repository;
    DevicesState m_state;
};

extern const Provider<DevicesNotifier> DevicesNotifierProvider;

} // namespace kelvory
