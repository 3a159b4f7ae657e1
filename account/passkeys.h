/*
 * Declares the observable holder of the passkey list: constructing it starts build(), state()
 * gives the outcome, and changed() tells when that outcome has been stored.
 */
#pragma once

#include "account/passkey_repository.h"
#include "account/settled.h"
#include "platform/provider_container.h"

#include <QList>
#include <QObject>

#include <QCoroTask>

#include <memory>

namespace kelvory {

// The account's passkeys, fetched once when first read.
class PasskeyListNotifier : public QObject {
    Q_OBJECT
public:
    explicit PasskeyListNotifier(std::shared_ptr<PasskeyRepository> repository);
    const Settled<QList<PasskeyCredential>>& state() const { return m_state; }

signals:
    // Emitted after m_state was replaced, for a failure as well as for a list.
    void changed();

private:
    QCoro::Task<> build();
    std::shared_ptr<PasskeyRepository> m_repository;
    Settled<QList<PasskeyCredential>> m_state;
};

extern const Provider<PasskeyListNotifier> passkeyListProvider;

} // namespace kelvory
