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
};

}  // namespace orv::config::classes
