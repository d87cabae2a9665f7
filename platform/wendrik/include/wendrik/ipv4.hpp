#pragma once

#include <cstdint>
#include <string>

namespace wendrik {

// An IPv4 address in dotted form. Anything else throws std::runtime_error.
class Ipv4 {
public:
    explicit Ipv4(const std::string& text);

    std::uint32_t NetworkOrder() const { return m_addr; }
    bool IsMulticast() const;
    std::string ToString() const;

private:
    std::uint32_t m_addr;  // network byte order
};

}  // namespace wendrik
