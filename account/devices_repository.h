#pragma once

#include "account/device_info.h"

#include "core/secure_storage_views.h"
#include "platform/http_client.h"
#include "platform/provider_container.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

class ApiClientHolder;

// The server's device endpoints over the shared API client: this device's own status and
// wipe acknowledgement (device header only), and the account's device list and its orders
// (bearer token).
class DevicesRepository {
public:
    DevicesRepository(std::shared_ptr<ApiClientHolder> api, std::shared_ptr<const SessionSecrets> storage);

    // "X-Kelvory-Device-Id" when an identifier is stored, and the JSON content type.
    QCoro::Task<HttpHeaders> deviceHeaders() const;

    // Nothing when the server has no status for this device (404, 405, 400), cannot be reached
    // (connection error or time-out, unclassified transport error) or answers with no body;
    // every other failure is thrown.
    QCoro::Task<std::optional<DeviceStatus>> fetchOwnDeviceStatus() const;
    // Never throws; a failure is logged and gives false.
    QCoro::Task<bool> acknowledgeWipe() const;

    QCoro::Task<QList<DeviceInfo>> fetchDevices() const;
    QCoro::Task<> deleteDevice(QString id) const;
    // The updated device when the server answers with one.
    QCoro::Task<std::optional<DeviceInfo>> requestDeviceWipe(QString id) const;
    QCoro::Task<std::optional<DeviceInfo>> cancelDeviceWipe(QString id) const;

private:
    QCoro::Task<std::optional<DeviceInfo>> wipeOrder(QString method, QString id) const;

    std::shared_ptr<ApiClientHolder> m_api;
    std::shared_ptr<const SessionSecrets> m_storage;
};

extern const Provider<DevicesRepository> DevicesRepositoryProvider;

} // namespace kelvory
