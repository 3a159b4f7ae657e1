#pragma once

#include <QThread>

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace kelvory {

// How many parts a list of `count` items is split into to be worked on at once: one per core,
// each of at least `perPart` items (a small list is worked on by the caller alone).
inline std::size_t partsFor(std::size_t count, std::size_t perPart) {
    const auto cores = static_cast<std::size_t>(std::max(1, QThread::idealThreadCount()));
    return std::clamp<std::size_t>(count / std::max<std::size_t>(1, perPart), 1, cores);
}

// Where each of `parts` even parts of a list of `count` items begins, and the end: part p is
// [bounds[p], bounds[p + 1]).
inline std::vector<std::size_t> partBounds(std::size_t count, std::size_t parts) {
    std::vector<std::size_t> bounds(parts + 1);
    for (std::size_t p = 0; p <= parts; ++p) {
        bounds[p] = parts == 0 ? 0 : count * p / parts;
    }
    return bounds;
}

// Runs part(p) for every p below `parts`, the first on the calling thread and the others on
// threads of their own (not the thread pool, whose workers may be the caller), and returns once
// all have ended.
template <typename F> void inParts(std::size_t parts, F&& part) {
    std::vector<std::jthread> helpers;
    helpers.reserve(parts > 0 ? parts - 1 : 0);
    for (std::size_t p = 1; p < parts; ++p) {
        helpers.emplace_back([&part, p] { part(p); });
    }
    if (parts > 0) {
        part(std::size_t{0});
    }
}

} // namespace kelvory
