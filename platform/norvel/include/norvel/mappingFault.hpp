#pragma once

#include <atomic>
#include <csetjmp>

namespace m1::norvel {

namespace detail {

struct FaultScope {
    sigjmp_buf env;
    FaultScope* outer = nullptr;
};

// The innermost guarded access of the calling thread; null outside one.
inline FaultScope*& CurrentFaultScope() {
    static thread_local FaultScope* scope = nullptr;
    return scope;
}

}  // namespace detail

// Turns SIGBUS, which the kernel sends when a mapping is touched beyond the end
// of its object (another process shrank it), into a false return of
// GuardMappingFaults on the faulting thread. Other SIGBUS keep their previous
// disposition. Called by every SharedObject; installing twice does nothing.
void InstallMappingFaultHandler();

// Runs `access` (reads or writes of shared mappings) and returns true, or
// false when it faulted on a page its object no longer backs. A fault leaves
// `access` where it was: it must hold no lock and no object with a destructor
// while it touches a mapping. Costs a sigsetjmp without the signal mask; no
// allocation, no system call.
template <class Access>
bool GuardMappingFaults(Access&& access) {
    detail::FaultScope scope;
    scope.outer = detail::CurrentFaultScope();
    // Also when `access` throws. The fences keep the compiler from moving
    // the accesses of `access` out from between setting and restoring the
    // scope, where the handler would not find it.
    struct Restore {
        detail::FaultScope* outer;
        ~Restore() {
            std::atomic_signal_fence(std::memory_order_seq_cst);
            detail::CurrentFaultScope() = outer;
        }
    } restore{scope.outer};
    if (sigsetjmp(scope.env, 0) != 0) return false;
    detail::CurrentFaultScope() = &scope;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    access();
    return true;
}

}  // namespace m1::norvel
