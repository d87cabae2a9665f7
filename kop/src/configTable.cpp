/*
 * Gives the optional request-address rule and turns a key table into its mirror's write order,
 * after checking the places.
 */
#include "kop/configTable.hpp"

#include "tavbase/exceptionBuilder.hpp"

#include <algorithm>

namespace kop {

ConfigRule OptionalRequestAddress() { return ConfigRule::Address("yod.rr", true); }

std::vector<const ConfigKey*> MirrorOrder(std::span<const ConfigKey> table) {
    if (!MirrorPlacesValid(table)) KOP_THROW("The mirror places of a key table are not 1..N, each given once.");
    std::vector<const ConfigKey*> order;
    for (const ConfigKey& row : table) {
        if (row.mirror > 0) order.push_back(&row);
    }
    // The places are unique once validated, so the sort yields one order. The pointers refer into
    // table and are valid only while it lives.
    std::sort(order.begin(), order.end(), [](const ConfigKey* a, const ConfigKey* b) { return a->mirror < b->mirror; });
    return order;
}

}  // namespace kop
