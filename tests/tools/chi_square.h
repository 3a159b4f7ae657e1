#pragma once

#include <cmath>
#include <map>

namespace kelvory::test {

// Pearson's statistic of observed counts against expected counts (same keys).
template <typename Key>
double chiSquare(const std::map<Key, double>& expected, const std::map<Key, long>& observed) {
    double sum = 0;
    for (const auto& [key, e] : expected) {
        const auto it = observed.find(key);
        const double o = it == observed.end() ? 0.0 : static_cast<double>(it->second);
        sum += (o - e) * (o - e) / e;
    }
    return sum;
}

// The statistic a fair source exceeds with a probability of about 1e-9 (Wilson-Hilferty at six
// standard deviations): a generous bound, so a sound generator never trips it, while a biased
// draw (modulo bias, a missing shuffle) lands far above it.
inline double chiSquareBound(int degreesOfFreedom) {
    const double k = degreesOfFreedom;
    const double t = 1 - 2 / (9 * k) + 6 * std::sqrt(2 / (9 * k));
    return k * t * t * t;
}

} // namespace kelvory::test
