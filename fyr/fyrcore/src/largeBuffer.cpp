#include "m1/fyrcore/largeBuffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

void AssignIdentity(std::vector<float>& matrix, int rows, int cols, bool huge_pages) {
    const auto r = static_cast<std::size_t>(std::max(rows, 0));
    const auto c = static_cast<std::size_t>(std::max(cols, 0));
    if (huge_pages) {
        AssignLarge(matrix, r * c, 0.0F);
    } else {
        matrix.assign(r * c, 0.0F);
    }
    for (std::size_t i = 0; i < std::min(r, c); ++i) matrix[i * c + i] = 1.0F;
}

}  // namespace m1::fyrcore
