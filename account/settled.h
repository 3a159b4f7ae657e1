#pragma once

#include "platform/failure.h"

#include <optional>

namespace kelvory {

// An answer that settles once: loading until then, a value or a failure after.
template <typename T> struct Settled {
    bool loading = true;
    std::optional<T> value;
    std::optional<Failure> error;
};

} // namespace kelvory
