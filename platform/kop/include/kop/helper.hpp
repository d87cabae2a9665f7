#pragma once

#include <string>

namespace kop {

class Helper {
public:
    // Name of the environment variable with the colon-separated resource
    // directories searched after the name as given.
    static constexpr const char* RESOURCE_PATH_ENV = "M1_RESOURCE_PATH";

    // Path of an existing regular file: the name as given, then the name
    // relative to each resource directory; empty when none exists.
    static std::string FindFile(const std::string& name);

    static bool FileExists(const std::string& path);
};

}  // namespace kop
