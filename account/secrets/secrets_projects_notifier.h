#pragma once

#include "account/secrets/secrets_state.h"
#include "account/secrets/watched_lists.h"

#include <QString>

#include <QCoroTask>

#include <memory>

namespace kelvory {

class SecretsProjectsNotifier : public SecretsList<SecretsProject> {
public:
    explicit SecretsProjectsNotifier(ProviderContainer& container);

    QCoro::Task<> refreshProjects() { return reload(); }
    QCoro::Task<SecretsProject> createProject(QString name);
    QCoro::Task<> renameProject(QString id, QString name);
    QCoro::Task<> deleteProject(QString id);

protected:
    QCoro::Task<QList<SecretsProject>> fetch(std::shared_ptr<SecretsService> service) const override;
};

// The list lives while a screen watches it (watch(container, provider)) and is fetched when
// it is first watched; peek() finds it only while it lives.
extern const WatchedProvider<SecretsProjectsNotifier> secretsProjectsProvider;

} // namespace kelvory
