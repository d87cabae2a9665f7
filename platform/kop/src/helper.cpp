/*
 * Utility routines for looking up a resource name as given and then under each directory listed in
 * the resource path variable, splitting "address:port" text, and making a per-process unique
 * identity. Text is made printable by escaping control bytes and malformed UTF-8 while keeping
 * valid multi-byte characters intact.
 */
#include "koprt/helper.hpp"

#include "koprt/exception.hpp"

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
    // The error_code form makes an unreadable or missing path count as absent instead of throwing.
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::vector<std::string> Helper::Candidates(const std::string& name) {
    std::vector<std::string> candidates;
    if (name.empty()) return candidates;
    candidates.push_back(name);
    // An absolute name is tried only as given; a relative one is also tried under each non-empty
    // directory, in order. Example: "x.cfg" with the variable set to "/a::/b" gives "x.cfg",
    // "/a/x.cfg" and "/b/x.cfg".
    if (std::filesystem::path(name).is_absolute()) return candidates;
    const char* env = std::getenv(RESOURCE_PATH_ENV);
    if (env == nullptr) return candidates;
    std::string_view dirs(env);
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        if (!dir.empty()) candidates.push_back((std::filesystem::path(dir) / name).string());
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return candidates;
}

std::string Helper::FindFile(const std::string& name) {
    for (const std::string& candidate : Candidates(name)) {
        std::error_code ec;
        // Any kind of entry counts here, a directory included; an empty string means none was
        // found.
        if (std::filesystem::exists(candidate, ec)) return candidate;
    }
    return {};
}

void Helper::SplitAddrPort(const std::string& endpoint, std::string& address, int& port) {
    // The last colon splits, so "::1:80" gives address "::1" and port 80. The port text must be
    // present, digits only and at most 65535, so "host:" and "host:8x" throw.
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
    // On failure the host part is empty; the counter keeps identities apart within one process.
    if (gethostname(host, sizeof(host) - 1) != 0) host[0] = '\0';
    return std::string(host) + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

namespace {

// Length of the well-formed UTF-8 sequence at `at` (no overlong form, no
// surrogate, nothing above U+10FFFF); 0 when the bytes there are none.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // 0xe0 needs a second byte from 0xa0 up, against overlong forms; 0xed stops at 0x9f,
        // against the surrogates U+D800 to U+DFFF.
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // 0xf0 starts at 0x90 against overlong forms; 0xf4 ends at 0x8f, so nothing exceeds
        // U+10FFFF.
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
    }
    return length;
}

}  // namespace

std::string Helper::Printable(const std::string& text) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&out](unsigned char byte) {
        out += "\\x";
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 0x0f];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            // Newline and tab stay; other C0 controls and DEL become a backslash-x escape, ESC
            // giving \x1b.
            if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f) {
                escape(byte);
            } else {
                out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        const std::size_t length = Utf8Length(text, i);
        // The C1 controls (U+0080 to U+009F) drive terminals as the C0 ones do.
        const bool c1 = length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
        if (length == 0 || c1) {
            // Only the lead byte is escaped; the bytes after it are judged again on their own, so
            // stray continuation bytes are escaped too.
            escape(byte);
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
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
