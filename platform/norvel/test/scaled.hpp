#pragma once

// A time-out scaled for this build (M1_TEST_TIME_SCALE, set by m1_add_tests:
// more than 1 under a sanitizer). This floor's tests use nothing above it.
template <class D>
constexpr D Scaled(D timeout) {
    return timeout * M1_TEST_TIME_SCALE;
}
