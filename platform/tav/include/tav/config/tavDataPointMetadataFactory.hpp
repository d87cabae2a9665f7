#pragma once

#include "tav/config/tavMetadataType.hpp"

#include <string>

namespace orv::config {

// Maps a metadata class's registration name to its type code.
class TavDataPointMetadataFactory {
public:
    // Throws TavConfigException for a name that is not registered.
    static TavMetadataType getTypeFromString(const std::string& registrationName);
};

}  // namespace orv::config
