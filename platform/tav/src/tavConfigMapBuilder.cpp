/*
 * Returns the child of that name, appending a new empty one if absent, so each name occurs once,
 * in first-insertion order.
 */
#include "tav/configng/tavConfigMapBuilder.hpp"

namespace orv::configng {

TavConfigMapBuilder::Entry& TavConfigMapBuilder::Entry::Child(const std::string& name) {
    for (auto& [childName, child] : children) {
        if (childName == name) return *child;
    }
    children.emplace_back(name, std::make_unique<Entry>());
    return *children.back().second;
}

}  // namespace orv::configng
