#pragma once

#include "bex/network/uri.hpp"

namespace orv::bex {

// Middleware and online-database addresses.
using Uri = network::uri;

}  // namespace orv::bex
