#pragma once

#include "platform/provider_container.h"
#include "session/lan/discovered_server.h"

#include <QFrame>

#include <functional>

class QPushButton;

namespace kelvory {

// One server found on the LAN: name, URL, tags (mode, version, HTTPS) and "Use". The whole row
// chooses it.
class DiscoveredServerTile : public QFrame {
    Q_OBJECT
public:
    DiscoveredServerTile(const DiscoveredServer& server, std::function<void()> onSelect,
                         QWidget* parent = nullptr);
    QStringList tags() const;
    QPushButton* useButton() const { return m_use; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onSelect;
    QStringList m_tags;
    QPushButton* m_use;
};

} // namespace kelvory
