/*
 * Splits a request/reply address into the host and port that ZeroMQ needs and joins them into a
 * tcp endpoint. A part that is missing or malformed throws a BexException naming the address.
 */
#include "bex/rr/address.hpp"

#include "bex/bexException.hpp"

#include <charconv>

namespace orv::bex::rr {

std::string HostOf(const Uri& uri) {
    if (uri.host().empty()) {
        throw BexException("Address <" + uri.string() + "> names no host");
    }
    // ZeroMQ takes only numeric addresses; the local host is the usual name.
    return uri.host() == "localhost" ? "127.0.0.1" : uri.host();
}

unsigned short PortOf(const Uri& uri) {
    const std::string port = uri.port();
    unsigned int value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Rejects empty text, signs, non-digits, trailing characters as in "80x", and values above
    // 65535 such as "70000".
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535U) {
        throw BexException("Address <" + uri.string() + "> names no valid port");
    }
    return static_cast<unsigned short>(value);
}

std::string ZmqEndpoint(const Uri& uri) { return "tcp://" + HostOf(uri) + ":" + std::to_string(PortOf(uri)); }

}  // namespace orv::bex::rr
