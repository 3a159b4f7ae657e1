#pragma once

#include "core/secure_storage.h"

#include "platform/provider_container.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

// The stored vault mode ("standalone", "server" or none), read once per instance: invalidate
// vaultModeProvider after storing a new mode so that readers see it.
class VaultMode : public QObject {
    Q_OBJECT
public:
    explicit VaultMode(std::shared_ptr<SecureStorage> storage);

    bool isLoading() const { return m_loading; }
    // None while loading, and when no mode is stored.
    const std::optional<QString>& mode() const { return m_mode; }
    // The value once the read has finished.
    QCoro::Task<std::optional<QString>> value();
    bool isStandalone() const { return m_mode == QLatin1String("standalone"); }

signals:
    void loaded();

private:
    QCoro::Task<> load(std::shared_ptr<SecureStorage> storage);

    bool m_loading = true;
    std::optional<QString> m_mode;
};

extern const Provider<VaultMode> vaultModeProvider;

} // namespace kelvory
