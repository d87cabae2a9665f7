/*
 * Parses a URI string once and stores each component as an offset and length into the stored text,
 * rather than as a copy. The constructor first has uriparser reject malformed or scheme-less text.
 * It then walks the text left to right: the scheme, an authority after a double slash (with
 * optional userinfo, a bracketed host and a port), then the path, query and fragment. Each
 * component also records whether it is present, so a present but empty component, such as the
 * query after a trailing question mark, differs from an absent one.
 */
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
        // errorPos becomes a zero-based offset into the text; if no position is reported, 0 is
        // shown.
        const auto at = errorPos != nullptr ? static_cast<std::size_t>(errorPos - text.data()) : 0;
        throw uri_syntax_error("Invalid URI \"" + text + "\" at character " + std::to_string(at));
    }
    // A relative reference parses too, but addresses are always absolute.
    const bool hasScheme = parsed.scheme.first != nullptr;
    // The parse result is freed before any throw, so it is released on both paths.
    uriFreeUriMembersA(&parsed);
    if (!hasScheme) throw uri_syntax_error("Invalid URI \"" + text + "\": no scheme");
}

}  // namespace

uri::uri(const std::string& text) : m_text(text) {
    if (text.empty()) throw uri_syntax_error("Invalid URI \"\": empty text");
    Validate(text);

    std::size_t pos = 0;
    // The scheme ends at a colon only if no slash, question mark or hash comes before it and the
    // colon is not the first character.
    const auto colon = m_text.find_first_of(":/?#");
    if (colon != std::string::npos && m_text[colon] == ':' && colon > 0) {
        m_scheme = {0, colon, true};
        pos = colon + 1;
    }
    if (m_text.compare(pos, 2, "//") == 0) {
        const auto start = pos + 2;
        auto end = m_text.find_first_of("/?#", start);
        if (end == std::string::npos) end = m_text.size();
        m_authority = {start, end - start, true};
        auto hostStart = start;
        const auto at = m_text.rfind('@', end - 1);
        if (at != std::string::npos && at >= start) hostStart = at + 1;
        auto hostEnd = end;
        // An IPv6 literal keeps its brackets in the host, and colons inside it are not read as a
        // port separator. Without a closing bracket, the host runs to the end of the authority.
        if (hostStart < end && m_text[hostStart] == '[') {
            const auto close = m_text.find(']', hostStart);
            hostEnd = close == std::string::npos ? end : close + 1;
        } else {
            const auto portColon = m_text.find(':', hostStart);
            if (portColon != std::string::npos && portColon < end) hostEnd = portColon;
        }
        m_host = {hostStart, hostEnd - hostStart, true};
        if (hostEnd < end && m_text[hostEnd] == ':') m_port = {hostEnd + 1, end - hostEnd - 1, true};
        pos = end;
    }
    auto pathEnd = m_text.find_first_of("?#", pos);
    if (pathEnd == std::string::npos) pathEnd = m_text.size();
    // The path counts as present only when it is non-empty.
    m_path = {pos, pathEnd - pos, pathEnd > pos};
    pos = pathEnd;
    if (pos < m_text.size() && m_text[pos] == '?') {
        auto end = m_text.find('#', pos);
        if (end == std::string::npos) end = m_text.size();
        m_query = {pos + 1, end - pos - 1, true};
        pos = end;
    }
    if (pos < m_text.size() && m_text[pos] == '#') m_fragment = {pos + 1, m_text.size() - pos - 1, true};
}

std::ostream& operator<<(std::ostream& os, const uri& u) { return os << u.string(); }

}  // namespace network
