/*
 * Bounds reference values before they are used: AddPeaks folds tables into one peak magnitude per
 * position, and RequireInReach throws when a value plus the peak at its position could pass
 * REFERENCE_LIMIT.
 */
#include "m1/fyrctr/shared/referenceReach.hpp"

#include "tavbase/exceptionBuilder.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace m1::fyrctr {

// The position is i % size. With size 3, the table 1, -4, 2, 3, 0, -5 gives peaks 3, 4, 5, and any
// larger peak already stored is kept.
void AddPeaks(std::span<const float> table, std::size_t size, std::vector<double>& peaks) {
    if (size == 0) return;
    if (peaks.size() < size) peaks.resize(size, 0.0);
    for (std::size_t i = 0; i < table.size(); ++i) {
        double& peak = peaks[i % size];
        peak = std::max(peak, std::fabs(static_cast<double>(table[i])));
    }
}

void RequireInReach(std::span<const float> values, std::size_t size, const std::vector<double>& peaks,
                    const std::function<std::string(std::size_t)>& where) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A position with no peak adds nothing, and so does size 0.
        const double added = size > 0 && i % size < peaks.size() ? peaks[i % size] : 0.0;
        // In double: a sum that overflows a float is still a number here.
        const double value = values[i];
        if (std::fabs(value) + added <= REFERENCE_LIMIT) continue;
        std::ostringstream text;
        text << where(i) << ": the value " << value;
        if (added > 0.0) text << ", with up to " << added << " that the offsets and modulations add there,";
        text << " would make the references non-finite (more than " << REFERENCE_LIMIT << ").";
        KOP_THROW(text.str());
    }
}

}  // namespace m1::fyrctr
