#include "kop/helper.hpp"

#include "kop/exception.hpp"

#include <unistd.h>

#include <atomic>
#include <charconv>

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

void Helper::SplitAddrPort(const std::string& endpoint, std::string& address, int& port) {
    const auto colon = endpoint.rfind(':');
    int value = -1;
    if (colon != std::string::npos) {
        const char* first = endpoint.data() + colon + 1;
        const char* last = endpoint.data() + endpoint.size();
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || end != last || first == last) value = -1;
    }
    if (value < 0 || value > 65535) throw Exception("Invalid endpoint <" + endpoint + ">: expected address:port");
    address = endpoint.substr(0, colon);
    port = value;
}

std::string Helper::CreateIdentity() {
    static std::atomic<unsigned long> counter{0};
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0) host[0] = '\0';
    return std::string(host) + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

std::string Helper::Printable(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f) {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

std::string Helper::Excerpt(const std::string& text, std::size_t max) {
    if (text.size() <= max) return Printable(text);
    // Not cut inside a UTF-8 sequence.
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return Printable(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace kop
