#pragma once

#include "tav/configng/tavConfigDocument.hpp"

#include <string>

namespace orv::configng {

// Reads configuration documents from YAML: the top level maps root instance
// names (such as cfg) to their trees. Every failure raises TavConfigError
// naming the source and, where known, the line.
class TavConfigYamlReader {
public:
    static TavConfigDocument ReadFile(const std::string& path);
    // sourceName stands for the file in messages and node origins.
    static TavConfigDocument ReadString(const std::string& text, const std::string& sourceName);
};

}  // namespace orv::configng
