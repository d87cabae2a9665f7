#pragma once

#include "tavbase/configng/tavConfigDataType.hpp"

#include <memory>
#include <string>

namespace orv::configng {

// What the document knows about a node besides its value: its declared type
// and a description. Both are shared by every copy of the node.
class TavConfigMetadata {
public:
    TavConfigMetadata();
    explicit TavConfigMetadata(TavConfigDataType type, std::string description = "");

    const TavConfigDataType& GetDataType() const { return *m_type; }
    const std::string& GetDescription() const { return *m_description; }

private:
    std::shared_ptr<const TavConfigDataType> m_type;
    std::shared_ptr<const std::string> m_description;
};

}  // namespace orv::configng
