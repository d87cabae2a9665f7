#include "m1/fyrcore/largeBuffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace m1::fyrcore {

void AdviseHugePages(void* data, std::size_t bytes) {
    constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    if (data == nullptr || bytes < HUGE_PAGE) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // From the page the buffer starts in: a large allocation is a mapping of
    // its own, whose first page holds only the allocator's header besides.
    const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    // A refusal (no huge pages in this kernel) leaves ordinary pages.
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace m1::fyrcore
