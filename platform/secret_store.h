#pragma once

#include <QString>

#include <QCoroTask>

namespace kelvory {

// The outcome of one read: a value, no value, or a failure that must not be mistaken for
// "no value" (a locked or missing keyring, an unreadable store file).
struct SecretRead {
    enum class Status { found, absent, failed };
    Status status = Status::absent;
    QString value;
    QString error; // the failure's text, never a secret

    static SecretRead found(QString v) { return {Status::found, std::move(v), {}}; }
    static SecretRead absent() { return {}; }
    static SecretRead failed(QString e) { return {Status::failed, {}, std::move(e)}; }
    bool isFound() const { return status == Status::found; }
    bool isFailed() const { return status == Status::failed; }
};

// The user's secret key-value store. Reads report failures in their result; writes and
// deletes throw AppError on failure.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual QCoro::Task<SecretRead> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
    // Removes every value and the store's own key.
    virtual QCoro::Task<> removeAll() = 0;
    // Throws the store's failure (AppError "secure_store_unavailable", "secure_store_locked",
    // ...) when it cannot be used now; returns normally otherwise.
    virtual QCoro::Task<> probe() = 0;
    // True once a store file that no longer read has been replaced by the copy kept beside it
    // (the user is told: a change made just before may be missing).
    virtual bool restoredFromPreviousCopy() const { return false; }
};

} // namespace kelvory
