#include "tavbase/configng/tavConfigMetadata.hpp"

namespace orv::configng {

TavConfigMetadata::TavConfigMetadata() : TavConfigMetadata(TavConfigDataType()) {}

TavConfigMetadata::TavConfigMetadata(TavConfigDataType type, std::string description)
    : type_(std::make_shared<const TavConfigDataType>(type)),
      description_(std::make_shared<const std::string>(std::move(description))) {}

}  // namespace orv::configng
