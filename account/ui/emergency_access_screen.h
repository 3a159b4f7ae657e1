#pragma once

#include "account/emergency_access.h"

#include "platform/clock.h"
#include "platform/failure.h"
#include "platform/provider_container.h"

#include <QFrame>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kelvory {

class AppBar;
class EmergencyAccessListNotifier;
class ProgressRing;

// The tone (kit_roles.h) of a grant's status; a recovery already granted takes the error tone.
const char* emergencyStatusTone(EmergencyAccessStatus status);

// One trusted contact: the type, name and e-mail, the status, the grant's terms, and the
// actions its status allows.
class EmergencyContactRow : public QFrame {
    Q_OBJECT
public:
    EmergencyContactRow(const EmergencyAccess& grant, const DateTime& now, QWidget* parent = nullptr);
    const EmergencyAccess& grant() const { return m_grant; }

signals:
    void confirmRequested(const EmergencyAccess& grant);
    void approveRequested(const EmergencyAccess& grant);
    void rejectRequested(const EmergencyAccess& grant);
    void removeRequested(const EmergencyAccess& grant);

private:
    EmergencyAccess m_grant;
};

// The user's trusted contacts: invite one, confirm one who accepted (after comparing the key's
// fingerprint), approve or reject a recovery, remove a grant.
class EmergencyAccessScreen : public QWidget {
    Q_OBJECT
public:
    explicit EmergencyAccessScreen(ProviderContainer& container, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void openInviteDialog();
    void confirmGrantee(const EmergencyAccess& grant);
    void confirmRemoveGrant(const EmergencyAccess& grant);
    void runGrantAction(QCoro::Task<> action);
    void showFailure(const Failure& failure);
    void placeFab();

    ProviderContainer& m_container;
    std::shared_ptr<EmergencyAccessListNotifier> m_list;
    std::shared_ptr<Clock> m_clock;
    AppBar* m_appBar;
    ProgressRing* m_ring;
    QLabel* m_error;
    QWidget* m_data;
    QLabel* m_introText;
    QWidget* m_rows;
    QVBoxLayout* m_rowLayout;
    QWidget* m_empty;
    QLabel* m_emptyText;
    QPushButton* m_fab;
};

} // namespace kelvory
