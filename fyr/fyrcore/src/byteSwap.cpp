#include "byteSwap.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace m1::fyrcore {

namespace {

// Raw file words that may be read as float or double, at any byte offset: a
// row of a table with time stamps puts its double after an odd number of floats.
using AliasU32 = std::uint32_t __attribute__((may_alias, aligned(1)));
using AliasU64 = std::uint64_t __attribute__((may_alias, aligned(1)));

// Clones for the host's best instruction set. Not in sanitizer builds: the
// clones' resolvers run while the library is relocated, before the sanitizer
// runtime is ready.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define M1_HOST_CLONES
#else
#define M1_HOST_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif

M1_HOST_CLONES __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
void SwapWords(AliasU32* __restrict to, const AliasU32* __restrict from, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) to[i] = __builtin_bswap32(from[i]);
}

M1_HOST_CLONES __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
void SwapWords(AliasU64* __restrict to, const AliasU64* __restrict from, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) to[i] = __builtin_bswap64(from[i]);
}

M1_HOST_CLONES __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
void SwapWordsInPlace(AliasU32* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = __builtin_bswap32(p[i]);
}

M1_HOST_CLONES __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
void SwapWordsInPlace(AliasU64* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = __builtin_bswap64(p[i]);
}

constexpr bool SWAP = std::endian::native == std::endian::little;

}  // namespace

void SwapBigEndian(float* data, std::size_t n) {
    if constexpr (SWAP) SwapWordsInPlace(reinterpret_cast<AliasU32*>(data), n);
}

void SwapBigEndian(double* data, std::size_t n) {
    if constexpr (SWAP) SwapWordsInPlace(reinterpret_cast<AliasU64*>(data), n);
}

void CopySwappedBigEndian(void* to, const float* from, std::size_t n) {
    if constexpr (SWAP) {
        SwapWords(static_cast<AliasU32*>(to), reinterpret_cast<const AliasU32*>(from), n);
    } else {
        std::memcpy(to, from, n * sizeof(float));
    }
}

void CopySwappedBigEndian(void* to, const double* from, std::size_t n) {
    if constexpr (SWAP) {
        SwapWords(static_cast<AliasU64*>(to), reinterpret_cast<const AliasU64*>(from), n);
    } else {
        std::memcpy(to, from, n * sizeof(double));
    }
}

}  // namespace m1::fyrcore
