#pragma once

#include "tav/config/tavNodeContainer.hpp"

#include <string>

namespace orv::config::classes {

// Configuration record of one online-database data point. A missing
// attribute reads as its default: an empty text or false.
class TavSildDataPointInfo : public TavNodeContainer {
public:
    std::string get_metaDataInstanceName() const;
    std::string get_serverAlias() const;
    bool get_isSubscriptionNotificationOnly() const;
    // True when the point enforces its metadata's limits whatever the
    // metadata instance says (every point created from default metadata).
    bool get_metaDataChecked() const;
};

}  // namespace orv::config::classes
