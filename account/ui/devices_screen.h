#pragma once

#include "account/device_info.h"

#include "kit/icons.h"

#include "platform/failure.h"

#include "platform/provider_container.h"

#include <QFrame>
#include <QWidget>

#include <memory>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace kelvory {

class AppBar;
class DevicesNotifier;
class ServerConfigNotifier;
class ProgressRing;

// One device of the account: its kind, name, the this-device mark, when it was last seen,
// its address, a pending wipe, and the actions the record allows.
class DeviceCard : public QFrame {
    Q_OBJECT
public:
    DeviceCard(const DeviceInfo& device, QWidget* parent = nullptr);
    const DeviceInfo& device() const { return m_device; }

signals:
    void removeRequested(const DeviceInfo& device);
    void wipeRequested(const DeviceInfo& device);
    void cancelWipeRequested(const DeviceInfo& device);

private:
    DeviceInfo m_device;
};

// The glyph of a device kind.
IconGlyph deviceTypeIcon(DeviceType type);

// The account's devices: sign one out, order a lost one wiped, cancel an order not carried
// out yet. Loads once when first shown.
class DevicesScreen : public QWidget {
    Q_OBJECT
public:
    explicit DevicesScreen(ProviderContainer& container, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void confirmRemove(const DeviceInfo& device);
    void confirmWipe(const DeviceInfo& device);
    void cancelWipe(const DeviceInfo& device);
    void showFailure(const Failure& failure);

    // Whether the server is reached over plain http, where a device ignores wipe orders.
    bool serverOverPlainHttp() const;

    std::shared_ptr<DevicesNotifier> m_notifier;
    std::shared_ptr<ServerConfigNotifier> m_serverConfig;
    bool m_loaded = false;
    AppBar* m_appBar;
    QToolButton* m_refresh;
    ProgressRing* m_ring;
    QWidget* m_body;
    QFrame* m_intro;
    QLabel* m_introText;
    QLabel* m_error;
    QWidget* m_cards;
    QVBoxLayout* m_cardLayout;
    QWidget* m_empty;
    QLabel* m_emptyText;
};

} // namespace kelvory
