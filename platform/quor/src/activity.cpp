/*
 * Passes an activity's name, CPU and priority straight to its configurable pthread base.
 */
#include "quor/app/activity.hpp"

namespace quor::app {

Activity::Activity(const std::string& name, int cpu, int priority)
    : kop::ConfigurablePthreadActivity(name, cpu, priority) {}

Activity::~Activity() = default;

}  // namespace quor::app
