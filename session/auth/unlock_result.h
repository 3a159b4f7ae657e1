#pragma once

#include "platform/failure.h"

#include <optional>

namespace kelvory {

// How an offline unlock ended: no failure when the key store opened, else "wrong_password",
// "no_unlock_data" (nothing stored from a sign-in) or the store's own failure (a keyring that
// does not answer, damaged stored data). True when it opened.
struct UnlockResult {
    std::optional<Failure> failure;

    explicit operator bool() const { return !failure; }
    static UnlockResult failed(QString code, QString detail = {}) {
        return {Failure{std::move(code), std::move(detail)}};
    }
};

} // namespace kelvory
