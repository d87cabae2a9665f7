#include "kop/helper.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kop {

bool Helper::FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::string Helper::FindFile(const std::string& name) {
    if (name.empty()) return {};
    if (FileExists(name)) return name;
    if (std::filesystem::path(name).is_absolute()) return {};
    const char* env = std::getenv(RESOURCE_PATH_ENV);
    if (env == nullptr) return {};
    std::string_view dirs(env);
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        if (!dir.empty()) {
            const std::string candidate = (std::filesystem::path(dir) / name).string();
            if (FileExists(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return {};
}

}  // namespace kop
