#pragma once
// Test signals shared by the convolution and filter-module tests.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace qrvtest
{

/// n values uniform in [offset - 1, offset + 1), the same for the same seed.
inline std::vector<double> randomSignal(size_t n, uint32_t seed, double offset)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = offset + d(rng);
    return v;
}

} // namespace qrvtest
