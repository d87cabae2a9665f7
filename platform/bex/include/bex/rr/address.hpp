#pragma once

#include "bex/uri.hpp"

#include <string>

namespace orv::bex::rr {

// The parts of a "yod.rr://host:port/" address; each throws BexException
// when the address lacks it.
std::string HostOf(const Uri& uri);
unsigned short PortOf(const Uri& uri);
// The endpoint ZeroMQ connects to for an address ("tcp://host:port").
std::string ZmqEndpoint(const Uri& uri);

}  // namespace orv::bex::rr
