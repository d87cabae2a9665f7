#pragma once

#include "kop/pthreadActivity.hpp"

#include <string>

namespace quor::app {

// Base of the applications' thread activities.
class Activity : public kop::ConfigurablePthreadActivity {
public:
    Activity(const std::string& name, int cpu, int priority);
    ~Activity() override;
};

}  // namespace quor::app
