#pragma once

#include <string>

namespace m1::fyrest {

// The last known answer of one peer.
struct AppInfo {
    // "UNKNOWN" before any reply, empty after a request that failed or timed out.
    std::string state;
    // Seconds of the steady clock when stored; 0.0 when there is no fresh answer.
    double timestamp = 0.0;

    bool operator==(const AppInfo&) const = default;
};

}  // namespace m1::fyrest
