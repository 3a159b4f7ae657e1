#pragma once

#include "exchange/external/external_import_controller.h"
#include "exchange/external/third_party_provider_type.h"
#include "platform/provider_container.h"

#include <QFrame>
#include <QWidget>

class QLabel;
class QPushButton;

namespace kelvory {

class ProgressRing;

// The source's mark: its icon on a rounded square tinted with the theme's primary colour.
class ExternalSourceBadge final : public QWidget {
    Q_OBJECT
public:
    explicit ExternalSourceBadge(ThirdPartyProviderType kind, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {44, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThirdPartyProviderType m_kind;
};

// One source: its badge, name and connection state, and its action (connect, disconnect, or a
// progress ring while busy); when connected, the import button below a divider.
class ExternalSourceCard final : public QFrame {
    Q_OBJECT
public:
    explicit ExternalSourceCard(ThirdPartyProviderType kind, QWidget* parent = nullptr);
    void setState(bool connected, bool busy);
    ThirdPartyProviderType kind() const { return m_kind; }

    QPushButton* connectButton() const { return m_connect; }
    QPushButton* disconnectButton() const { return m_disconnect; }
    QPushButton* importButton() const { return m_import; }
    ProgressRing* busyRing() const { return m_ring; }
    QLabel* statusLabel() const { return m_status; }

signals:
    void connectRequested();
    void disconnectRequested();
    void importRequested();

private:
    void applyTexts();

    ThirdPartyProviderType m_kind;
    bool m_connected = false;
    QLabel* m_statusIcon;
    QLabel* m_status;
    QPushButton* m_connect;
    QPushButton* m_disconnect;
    ProgressRing* m_ring;
    QWidget* m_importPart;
    QPushButton* m_import;
};

} // namespace kelvory
