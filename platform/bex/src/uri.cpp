#include "bex/network/uri.hpp"

#include <uriparser/Uri.h>

#include <ostream>

namespace network {

namespace {

// Validates with uriparser; the components are then cut from the text, so
// that every accessor returns exactly the characters the caller gave.
void Validate(const std::string& text) {
    UriUriA parsed;
    const char* errorPos = nullptr;
    // Bounded by the length: a NUL inside the text must not end the check early.
    const int rc = uriParseSingleUriExA(&parsed, text.data(), text.data() + text.size(), &errorPos);
    if (rc != URI_SUCCESS) {
        const auto at = errorPos != nullptr ? static_cast<std::size_t>(errorPos - text.data()) : 0;
        throw uri_syntax_error("Invalid URI \"" + text + "\" at character " + std::to_string(at));
    }
    uriFreeUriMembersA(&parsed);
}

}  // namespace

uri::uri(const std::string& text) : text_(text) {
    if (text.empty()) throw uri_syntax_error("Invalid URI \"\": empty text");
    Validate(text);

    std::size_t pos = 0;
    const auto colon = text_.find_first_of(":/?#");
    if (colon != std::string::npos && text_[colon] == ':' && colon > 0) {
        scheme_ = {0, colon, true};
        pos = colon + 1;
    }
    if (text_.compare(pos, 2, "//") == 0) {
        const auto start = pos + 2;
        auto end = text_.find_first_of("/?#", start);
        if (end == std::string::npos) end = text_.size();
        authority_ = {start, end - start, true};
        auto hostStart = start;
        const auto at = text_.rfind('@', end - 1);
        if (at != std::string::npos && at >= start) hostStart = at + 1;
        auto hostEnd = end;
        if (hostStart < end && text_[hostStart] == '[') {
            const auto close = text_.find(']', hostStart);
            hostEnd = close == std::string::npos ? end : close + 1;
        } else {
            const auto portColon = text_.find(':', hostStart);
            if (portColon != std::string::npos && portColon < end) hostEnd = portColon;
        }
        host_ = {hostStart, hostEnd - hostStart, true};
        if (hostEnd < end && text_[hostEnd] == ':') port_ = {hostEnd + 1, end - hostEnd - 1, true};
        pos = end;
    }
    auto pathEnd = text_.find_first_of("?#", pos);
    if (pathEnd == std::string::npos) pathEnd = text_.size();
    path_ = {pos, pathEnd - pos, pathEnd > pos};
    pos = pathEnd;
    if (pos < text_.size() && text_[pos] == '?') {
        auto end = text_.find('#', pos);
        if (end == std::string::npos) end = text_.size();
        query_ = {pos + 1, end - pos - 1, true};
        pos = end;
    }
    if (pos < text_.size() && text_[pos] == '#') fragment_ = {pos + 1, text_.size() - pos - 1, true};
}

std::ostream& operator<<(std::ostream& os, const uri& u) { return os << u.string(); }

}  // namespace network
