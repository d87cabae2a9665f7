/*
 * Builds metadata from a data type and a description, each held through a shared pointer to const,
 * so neither changes after construction.
 */
#include "tavbase/configng/tavConfigMetadata.hpp"

namespace orv::configng {

TavConfigMetadata::TavConfigMetadata() : TavConfigMetadata(TavConfigDataType()) {}

TavConfigMetadata::TavConfigMetadata(TavConfigDataType type, std::string description)
    : m_type(std::make_shared<const TavConfigDataType>(type)),
      m_description(std::make_shared<const std::string>(std::move(description))) {}

}  // namespace orv::configng
