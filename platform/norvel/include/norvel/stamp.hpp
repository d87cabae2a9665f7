#pragma once

#include <atomic>

namespace m1::norvel {

// Time stamp accesses of records in shared memory: whole 64-bit loads and
// stores, ordered against the payload around them.
inline double LoadStampAcquire(const double& stamp) {
    return std::atomic_ref<double>(const_cast<double&>(stamp)).load(std::memory_order_acquire);
}
inline void StoreStampRelease(double& stamp, double value) {
    std::atomic_ref<double>(stamp).store(value, std::memory_order_release);
}
// After copying a payload selected by `stamp`: true when the record still
// carries that stamp, so the copy is whole. A stamp of 0 marks a record never
// written or being rewritten, so a copy taken under it is never whole.
inline bool StampUnchanged(const double& stamp, double expected) {
    std::atomic_thread_fence(std::memory_order_acquire);
    return expected != 0.0 &&
           std::atomic_ref<double>(const_cast<double&>(stamp)).load(std::memory_order_relaxed) == expected;
}

}  // namespace m1::norvel
