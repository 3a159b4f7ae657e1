#pragma once

#include "platform/provider_container.h"
#include "session/lan/discovered_server.h"
#include "shell/entry/discovered_server_tile.h"

#include <QFrame>
#include <QLabel>

#include <functional>
#include <memory>

class QPushButton;
class QVBoxLayout;

namespace kelvory {

class LanDiscoveryNotifier;
class ProgressRing;

// Finds vault servers on the local network: the scan's state, the servers found and a
// Scan/Stop button. Choosing a server hands its URL to onSelect; the scan goes on.
class LanDiscoveryPanel : public QFrame {
    Q_OBJECT
public:
    LanDiscoveryPanel(ProviderContainer& container, std::function<void(const QString& url)> onSelect,
                      QWidget* parent = nullptr);

    QPushButton* scanButton() const { return m_scan; }
    // The tiles shown, in the list's order.
    QList<DiscoveredServerTile*> tiles() const;
    QString statusText() const;
    QString errorText() const;

private:
    void rebuild();

    std::shared_ptr<LanDiscoveryNotifier> m_notifier;
    std::function<void(const QString&)> m_onSelect;
    QLabel* m_title;
    QLabel* m_subtitle;
    ProgressRing* m_ring;
    QWidget* m_errorRow;
    QLabel* m_errorIcon;
    QLabel* m_error;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    QWidget* m_statusRow;
    QLabel* m_statusIcon;
    QLabel* m_status;
    QPushButton* m_scan;
};

} // namespace kelvory
