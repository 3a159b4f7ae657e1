/*
 * Ties the three watched lists to their service calls: a notifier supplies the fetch that the
 * shared reload runs, and hands each change to changeThenReload as a request. A first load starts
 * in the constructors, so making a notifier also sets its loading going. The request's failure
 * reaches the caller through the returned task, while a failed reload after it lands in the list's
 * state. The providers at the end decide which watchers share one instance.
 */
#include "account/secrets/secrets_state.h"
#include "account/secrets/machine_accounts_notifier.h"
#include "account/secrets/secret_items_notifier.h"
#include "account/secrets/secrets_projects_notifier.h"

namespace kelvory {

SecretsProjectsNotifier::SecretsProjectsNotifier(ProviderContainer& container) : SecretsList(container) {
    // Must stay in this constructor's body: the load calls the virtual fetch() at once, which the
    // base class's constructor could not yet reach.
    startFirstLoad("SecretsProjectsNotifier");
}

QCoro::Task<QList<SecretsProject>>
SecretsProjectsNotifier::fetch(std::shared_ptr<SecretsService> service) const {
    co_return co_await service->fetchSecretsProjects();
}

QCoro::Task<SecretsProject> SecretsProjectsNotifier::createProject(QString name) {
    // One pointer serves both arguments, so the instance kept alive is the one whose coroutine
    // runs the request. That request has already started when changeThenReload is entered.
    const auto s = service();
    return changeThenReload(s, s->createSecretsProject(name));
}

QCoro::Task<> SecretsProjectsNotifier::renameProject(QString id, QString name) {
    const auto s = service();
    // Dropping the answer selects the branch without a result, where waiting for the change is
    // itself a step of this list. createProject takes the other branch.
    return changeThenReload(s, withoutResult(s->renameSecretsProject(id, name)));
}

QCoro::Task<> SecretsProjectsNotifier::deleteProject(QString id) {
    const auto s = service();
    return changeThenReload(s, s->deleteSecretsProject(id));
}

SecretItemsNotifier::SecretItemsNotifier(ProviderContainer& container, std::optional<QString> projectId)
    : SecretsList(container), m_projectId(std::move(projectId)) {
    // The load reads m_projectId, which the initializer list has set by now.
    startFirstLoad("SecretItemsNotifier");
}

QCoro::Task<QList<SecretItem>> SecretItemsNotifier::fetch(std::shared_ptr<SecretsService> service) const {
    co_return co_await service->fetchSecretItems(m_projectId);
}

QCoro::Task<SecretItem> SecretItemsNotifier::createSecret(QString key, QString value,
                                                          std::optional<QString> note,
                                                          std::optional<QString> projectId) {
    const auto s = service();
    // The caller's project wins over the list's own: in the list of "p1", no id creates in "p1"
    // and "p2" creates in "p2". With neither, the service gets no project.
    return changeThenReload(s, s->createSecretItem(key, value, note, projectId ? projectId : m_projectId));
}

QCoro::Task<> SecretItemsNotifier::updateSecret(QString id, QString key, QString value, QString note,
                                                std::optional<QString> projectId) {
    const auto s = service();
    // No fallback to m_projectId here, unlike createSecret: an unset id reaches the service unset,
    // even from one project's list.
    return changeThenReload(s, withoutResult(s->updateSecretItem(id, key, value, note, projectId)));
}

QCoro::Task<> SecretItemsNotifier::deleteSecret(QString id) {
    const auto s = service();
    return changeThenReload(s, s->deleteSecretItem(id));
}

MachineAccountsNotifier::MachineAccountsNotifier(ProviderContainer& container) : SecretsList(container) {
    startFirstLoad("MachineAccountsNotifier");
}

QCoro::Task<QList<MachineAccount>>
MachineAccountsNotifier::fetch(std::shared_ptr<SecretsService> service) const {
    co_return co_await service->fetchMachineAccounts();
}

QCoro::Task<MachineAccountToken> MachineAccountsNotifier::createAccount(QString name, QStringList projectIds,
                                                                        std::optional<DateTime> expiresAt) {
    const auto s = service();
    // The token reaches the caller only through this task; the state keeps just the reloaded
    // accounts.
    return changeThenReload(s, s->createMachineAccount(name, projectIds, expiresAt));
}

QCoro::Task<> MachineAccountsNotifier::setAccountDisabled(QString id, bool disabled) {
    // The account in the reply is not used: the reload brings the server's list.
    const auto s = service();
    return changeThenReload(s, withoutResult(s->setMachineAccountDisabled(id, disabled)));
}

QCoro::Task<> MachineAccountsNotifier::deleteAccount(QString id) {
    const auto s = service();
    return changeThenReload(s, s->deleteMachineAccount(id));
}

const WatchedProvider<SecretsProjectsNotifier> secretsProjectsProvider{
    "secretsProjectsProvider",
    [](ProviderContainer& c, const std::monostate&) { return std::make_shared<SecretsProjectsNotifier>(c); }};

const WatchedProvider<SecretItemsNotifier, std::optional<QString>> secretItemsProvider{
    "secretItemsProvider",
    [](ProviderContainer& c, const std::optional<QString>& projectId) {
        return std::make_shared<SecretItemsNotifier>(c, projectId);
    },
    [](const std::optional<QString>& projectId) {
        // The prefix keeps a project's key apart from the full list's: an id of "all" becomes
        // "p:all", while no id gives "all".
        return projectId ? "p:" + projectId->toStdString() : std::string("all");
    }};

const WatchedProvider<MachineAccountsNotifier> machineAccountsProvider{
    "machineAccountsProvider",
    [](ProviderContainer& c, const std::monostate&) { return std::make_shared<MachineAccountsNotifier>(c); }};

} // namespace kelvory
