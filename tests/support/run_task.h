#pragma once

#include "tests/support/await.h"

namespace kelvory::test {

// The older name of await, which is the one implementation.
template <typename T> T runTask(QCoro::Task<T> task) {
    return await(std::move(task));
}

} // namespace kelvory::test
