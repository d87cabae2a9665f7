#pragma once

#include <cstddef>
#include <cstring>

namespace m1::bench {

// The memory-bandwidth floor of a matrix-vector product: the n floats read
// once, four independent 16-float accumulators keeping loads in flight. The
// sum is returned so that the reads cannot be left out.
inline float StreamFloor(const float* p, std::size_t n) {
    using Vec = float __attribute__((vector_size(64)));
    constexpr std::size_t LANES = sizeof(Vec) / sizeof(float);
    constexpr std::size_t STEP = 4 * LANES;
    Vec acc[4] = {};
    const std::size_t whole = n / STEP * STEP;
    for (std::size_t i = 0; i < whole; i += STEP) {
        for (std::size_t k = 0; k < 4; ++k) {
            Vec x;
            std::memcpy(&x, p + i + k * LANES, sizeof(Vec));
            acc[k] += x;
        }
    }
    float s = 0.0F;
    for (std::size_t i = whole; i < n; ++i) s += p[i];
    const Vec total = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    for (std::size_t l = 0; l < LANES; ++l) s += total[l];
    return s;
}

}  // namespace m1::bench
