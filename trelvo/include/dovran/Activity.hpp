#pragma once

#include "dovran/configMap.hpp"
#include "kop/logger.hpp"
#include "koprt/pthreadActivity.hpp"

#include <string>

namespace m1::dovran {

// Thread base of the interface libraries' activities: a framework thread
// whose settings may also come from a settings map.
class Activity : public kop::PthreadActivity {
public:
    Activity(const std::string& name, int cpu, int priority) : kop::PthreadActivity(name, cpu, priority) {
        KOP_LOG_TRACE_FUNCTION();
    }
    ~Activity() override { KOP_LOG_TRACE_FUNCTION(); }

    virtual void Init(ConfigMap& map) = 0;
};

}  // namespace m1::dovran
