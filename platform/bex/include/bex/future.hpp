#pragma once

#include <boost/thread/future.hpp>

namespace orv::bex {

// Futures of the middleware: replies are produced on one thread and awaited
// on another.
template <typename T>
using future = boost::future<T>;

template <typename T>
using promise = boost::promise<T>;

}  // namespace orv::bex
