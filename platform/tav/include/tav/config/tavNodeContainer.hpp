#pragma once

#include "tav/config/tavConfigurationBase.hpp"

namespace orv::config {

// The class of the records the configuration service hands out; generated
// record classes derive from it.
class TavNodeContainer : public TavConfigurationBase {
public:
    using TavConfigurationBase::TavConfigurationBase;
};

}  // namespace orv::config
