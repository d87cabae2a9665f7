#pragma once

#include "koprt/pthreadActivity.hpp"

#include <string>

namespace quor::app {

// Base of the applications' thread activities. Defined here in full: the core
// library derives its worker from it without linking the application base.
class Activity : public kop::ConfigurablePthreadActivity {
public:
    Activity(const std::string& name, int cpu, int priority) : kop::ConfigurablePthreadActivity(name, cpu, priority) {}
    ~Activity() override = default;
};

}  // namespace quor::app
