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

// An absolute or relative URI, validated on construction. Components are
// returned as text; a component the URI does not have is empty.
class uri {
public:
    uri() = default;
    explicit uri(const std::string& text);
    explicit uri(const char* text) : uri(std::string(text != nullptr ? text : "")) {}

    const std::string& string() const { return text_; }
    bool empty() const { return text_.empty(); }

    std::string scheme() const { return part(scheme_); }
    std::string authority() const { return part(authority_); }
    std::string host() const { return part(host_); }
    std::string port() const { return part(port_); }
    std::string path() const { return part(path_); }
    std::string query() const { return part(query_); }
    std::string fragment() const { return part(fragment_); }
    bool has_authority() const { return authority_.present; }

    friend bool operator==(const uri& a, const uri& b) { return a.text_ == b.text_; }
    friend bool operator<(const uri& a, const uri& b) { return a.text_ < b.text_; }

private:
    struct Range {
        std::size_t first = 0;
        std::size_t length = 0;
        bool present = false;
    };
    std::string part(const Range& r) const { return r.present ? text_.substr(r.first, r.length) : std::string(); }

    std::string text_;
    Range scheme_, authority_, host_, port_, path_, query_, fragment_;
};

std::ostream& operator<<(std::ostream& os, const uri& u);

}  // namespace network
