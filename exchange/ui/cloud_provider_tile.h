#pragma once

#include "exchange/cloud/cloud_backup.h"
#include "platform/failure.h"
#include "platform/provider_container.h"

#include <QFrame>
#include <QWidget>

class QLabel;
class QPushButton;

namespace kelvory {

class ProgressRing;

// One provider's card: its badge, name and connection, the connect or disconnect button (a
// progress ring while an action runs), and once connected the back-up and restore buttons.
class CloudProviderTile : public QFrame {
    Q_OBJECT
public:
    CloudProviderTile(CloudProviderType kind, QWidget* parent = nullptr);
    CloudProviderType kind() const { return m_kind; }
    // `blocked`: a backup or restore runs elsewhere, so this one's buttons wait.
    void setState(bool connected, bool busy, bool blocked = false);

    QPushButton* connectButton() const { return m_connect; }
    QPushButton* disconnectButton() const { return m_disconnect; }
    QPushButton* backUpButton() const { return m_backUp; }
    QPushButton* restoreButton() const { return m_restore; }
    QLabel* statusLabel() const { return m_statusText; }

signals:
    void connectRequested();
    void disconnectRequested();
    void backUpRequested();
    void restoreRequested();

private:
    void applyTexts();

    CloudProviderType m_kind;
    bool m_connected = false;
    bool m_busy = false;
    QLabel* m_statusIcon;
    QLabel* m_statusText;
    ProgressRing* m_ring;
    QPushButton* m_connect;
    QPushButton* m_disconnect;
    QWidget* m_actions;
    QPushButton* m_backUp;
    QPushButton* m_restore;
};

} // namespace kelvory
