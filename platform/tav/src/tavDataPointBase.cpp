/*
 * Reverses the bytes of each whole element of a buffer in place, except on big-endian hosts. With
 * size 7 and element size 4, only bytes 0 to 3 are reversed.
 */
#include "tav/config/tavDataPointBase.hpp"

#include <algorithm>
#include <bit>

namespace orv::config {

void TavDataPointBase::adjustHighEndian(char* buffer, std::size_t size, std::size_t elementSize) {
    if constexpr (std::endian::native == std::endian::big) return;
    if (buffer == nullptr || elementSize < 2) return;
    for (std::size_t offset = 0; offset + elementSize <= size; offset += elementSize) {
        std::reverse(buffer + offset, buffer + offset + elementSize);
    }
}

}  // namespace orv::config
