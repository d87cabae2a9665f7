#pragma once

#include <cstddef>
#include <vector>

namespace m1::fyrcore {

// Matrices and recorder tables run to hundreds of MB. Touched page by page,
// a new one costs a fault per 4 KiB at start (seconds on a virtual machine)
// and the cycles that stream it a TLB entry each; on transparent huge pages
// both shrink 512-fold.

// Advises huge pages for the pages under [data, data + bytes) when they span
// at least one. Advice only: where the kernel offers none nothing changes.
void AdviseHugePages(void* data, std::size_t bytes);

// As v.assign(n, value); a buffer that must grow is replaced by one advised
// for huge pages before anything touches it.
template <typename T>
void AssignLarge(std::vector<T>& v, std::size_t n, const T& value) {
    if (n > v.capacity()) {
        std::vector<T> fresh;
        fresh.reserve(n);
        AdviseHugePages(fresh.data(), n * sizeof(T));
        v.swap(fresh);
    }
    v.assign(n, value);
}

// A rows x cols row-major matrix of zeros with ones on its diagonal, filled
// as by AssignLarge, or as by assign where `huge_pages` is false.
void AssignIdentity(std::vector<float>& matrix, int rows, int cols, bool huge_pages = true);

// As v.resize(n), keeping the elements; a buffer that must grow is replaced
// as by AssignLarge.
template <typename T>
void ResizeLarge(std::vector<T>& v, std::size_t n) {
    if (n > v.capacity()) {
        std::vector<T> fresh;
        fresh.reserve(n);
        AdviseHugePages(fresh.data(), n * sizeof(T));
        fresh.assign(v.begin(), v.end());
        v.swap(fresh);
    }
    v.resize(n);
}

}  // namespace m1::fyrcore
