#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>

namespace network {

// A text that is not a URI of RFC 3986.
class uri_syntax_error : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A URI with a scheme, validated on construction (a relative reference is
// refused). Components are returned as text; a component the URI does not
// have is empty.
class uri {
public:
    uri() = default;
    explicit uri(const std::string& text);
    explicit uri(const char* text) : uri(std::string(text != nullptr ? text : "")) {}

    const std::string& string() const { return m_text; }
    bool empty() const { return m_text.empty(); }

    std::string scheme() const { return part(m_scheme); }
    std::string authority() const { return part(m_authority); }
    std::string host() const { return part(m_host); }
    std::string port() const { return part(m_port); }
    std::string path() const { return part(m_path); }
    std::string query() const { return part(m_query); }
    std::string fragment() const { return part(m_fragment); }
    bool has_authority() const { return m_authority.present; }

    friend bool operator==(const uri& a, const uri& b) { return a.m_text == b.m_text; }
    friend bool operator<(const uri& a, const uri& b) { return a.m_text < b.m_text; }

private:
    struct Range {
        std::size_t first = 0;
        std::size_t length = 0;
        bool present = false;
    };
    std::string part(const Range& r) const { return r.present ? m_text.substr(r.first, r.length) : std::string(); }

    std::string m_text;
    Range m_scheme, m_authority, m_host, m_port, m_path, m_query, m_fragment;
};

std::ostream& operator<<(std::ostream& os, const uri& u);

}  // namespace network
