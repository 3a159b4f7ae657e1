#pragma once

#include "account/secrets/secrets_records.h"
#include "account/secrets/secrets_service.h"
#include "account/secrets/watched_lists.h"

#include "platform/failure.h"
#include "platform/provider_container.h"
#include "platform/run_for.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <type_traits>

namespace kelvory {

// One list of the Secrets Manager as the server gave it last. While a load runs the earlier
// list stays in data (the screens show their progress, not it); a failed load leaves data
// as it was and sets error until the next load succeeds.
template <typename T> struct SecretsListState {
    bool loading = true;
    std::optional<QList<T>> data; // in the server's order
    std::optional<Failure> error;
};

class SecretsListSignals : public QObject {
    Q_OBJECT
signals:
    void changed();
};

// The common part of the three lists: a load when first watched, and reloads that never
// throw. Every change goes to the server first and is then followed by a full reload; no
// list is patched locally. The service is looked up at each use, so new server settings or
// a new key store take effect at once.
template <typename T> class SecretsList : public SecretsListSignals {
public:
    const SecretsListState<T>& state() const { return m_state; }

protected:
    explicit SecretsList(ProviderContainer& container) : m_container(container) {}

    virtual QCoro::Task<QList<T>> fetch(std::shared_ptr<SecretsService> service) const = 0;
    std::shared_ptr<SecretsService> service() const { return m_container.read(secretsServiceProvider); }

    // Loading, then the fetch's list or its failure; the load that ends last wins.
    QCoro::Task<> reload() {
        const Steps step(this);
        m_state.loading = true;
        emit changed();
        std::optional<QList<T>> list;
        std::optional<Failure> failure;
        try {
            list = co_await step(fetch(service()));
        } catch (const ContextGone&) {
            throw;
        } catch (...) {
            failure = currentFailure();
        }
        m_state.loading = false;
        m_state.error = failure;
        if (list) {
            m_state.data = std::move(*list);
        }
        emit changed();
    }

    // A change that the server took is followed by one reload; a refused one by none. The
    // service is held until the change ends, even if new settings replace it meanwhile.
    template <typename R>
    QCoro::Task<R> changeThenReload([[maybe_unused]] std::shared_ptr<SecretsService> keep,
                                    QCoro::Task<R> change) {
        if constexpr (std::is_void_v<R>) {
            const Steps step(this);
            co_await step(std::move(change));
            co_await reload();
        } else {
            const Steps step(this);
            // Not a step: the change's answer goes back to whoever awaits it even when the list
            // is gone meanwhile; only the reload needs the list.
            R result = co_await std::move(change);
            const auto reloading = [this] { return reload(); };
            co_await step.ifStillThere(reloading);
            co_return result;
        }
    }
    // The change alone, its answer left unread.
    template <typename R> static QCoro::Task<> withoutResult(QCoro::Task<R> change) {
        co_await std::move(change);
    }
    void startFirstLoad(const char* tag) { runFor(this, reload(), QString::fromLatin1(tag)); }

private:
    ProviderContainer& m_container;
    SecretsListState<T> m_state;
};

} // namespace kelvory
