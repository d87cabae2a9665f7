#pragma once

#include "bex/rr/reply.hpp"

#include <functional>
#include <memory>
#include <string>

namespace orv::bex::rr {

// Dispatchers of the generated interfaces, by type name: each turns an
// implementation object into the handler of its operations.
class InterfaceRegistry {
public:
    using Factory = std::function<Handler(const std::shared_ptr<RrEntity>&)>;
    static void Add(const std::string& typeName, Factory factory);
    // Null when the type is unknown.
    static Factory Find(const std::string& typeName);
};

}  // namespace orv::bex::rr
