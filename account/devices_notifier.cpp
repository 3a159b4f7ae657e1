/*
 * Keeps the device list for display and carries out actions on it through the repository. Each
 * change is made on a copy of the state and put in place by setState, which emits changed. Actions
 * wait for the server first and then adjust the list held, without loading it again.
 */
#include "account/devices_notifier.h"

#include "account/devices_repository.h"

#include "platform/run_for.h"

namespace kelvory {

DevicesNotifier::DevicesNotifier(std::shared_ptr<DevicesRepository> repository)
    : m_repository(std::move(repository)) {}

void DevicesNotifier::setState(DevicesState state) {
    m_state = std::move(state);
    emit changed();
}

QCoro::Task<> DevicesNotifier::loadDevices() {
    const Steps step(this);
    DevicesState loading = m_state;
    loading.loading = true;
    loading.error.reset();
    setState(std::move(loading));
    // A share of its own keeps the repository alive while the request runs, whatever becomes of
    // the notifier.
    const auto repository = m_repository;
    std::optional<QList<DeviceInfo>> devices;
    std::optional<Failure> failure;
    try {
        devices = co_await step(repository->fetchDevices());
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        failure = currentFailure();
    }
    // The state is copied afresh after the wait: a device removed or replaced in the meantime has
    // changed m_state, and the earlier copy would bring old values back.
    DevicesState next = m_state;
    next.loading = false;
    if (devices) {
        next.devices = std::move(*devices);
    } else {
        next.error = failure;
    }
    setState(std::move(next));
}

QCoro::Task<> DevicesNotifier::removeDevice(QString id) {
    const Steps step(this);
    const auto repository = m_repository;
    // A failure leaves by exception here, before the list is touched.
    co_await step(repository->deleteDevice(id));
    DevicesState next = m_state;
    next.devices.removeIf([&id](const DeviceInfo& d) { return d.id == id; });
    setState(std::move(next));
}

void DevicesNotifier::replaceDevice(const std::optional<DeviceInfo>& device) {
    if (!device) {
        return;
    }
    DevicesState next = m_state;
    for (DeviceInfo& d : next.devices) {
        if (d.id == device->id) {
            d = *device;
        }
    }
    // changed goes out even when no entry had the id.
    setState(std::move(next));
}

QCoro::Task<> DevicesNotifier::requestWipe(QString id) {
    const Steps step(this);
    const auto repository = m_repository;
    replaceDevice(co_await step(repository->requestDeviceWipe(id)));
}

QCoro::Task<> DevicesNotifier::cancelWipe(QString id) {
    const Steps step(this);
    const auto repository = m_repository;
    replaceDevice(co_await step(repository->cancelDeviceWipe(id)));
}

// Nothing is fetched on creation: the list is empty and not loading until loadDevices is called.
const Provider<DevicesNotifier> DevicesNotifierProvider{"DevicesNotifierProvider", [](ProviderContainer& c) {
                                                            return std::make_shared<DevicesNotifier>(
                                                                c.read(DevicesRepositoryProvider));
                                                        }};

} // namespace kelvory
