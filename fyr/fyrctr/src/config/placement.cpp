/*
 * Applies the configured CPU and NUMA placement to the whole process, pinning every thread to one
 * CPU and setting libnuma's preferred node, and logs each failure. A negative CPU or node leaves
 * that placement as it is.
 */
#include "m1/fyrctr/config/placement.hpp"

#include "kop/threadPlacement.hpp"
#include "m1/fyrctr/config/logger.hpp"

#include <log4cplus/loggingmacros.h>
#include <numa.h>
#include <sched.h>

namespace m1::fyrctr {

void PinProcessToCpu(int cpu) {
    if (cpu < 0) return;
    // A CPU beyond the mask leaves it empty: the call fails and says so.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (cpu < CPU_SETSIZE) CPU_SET(cpu, &mask);
    if (!kop::PlaceEveryThread(mask)) {
        LOG4CPLUS_ERROR(GetLogger(), "Cannot set CPU affinity to " << cpu << " for this process.");
    }
}

bool SetPreferredNumaNode(int node) {
    if (node < 0) return true;
    // Is -1 when libnuma reports NUMA unavailable; with nodes 0 and 1 it is 1, so node 2 is
    // refused with a hint to use 1.
    const int max = HighestNumaNode();
    if (max < 0) {
        LOG4CPLUS_ERROR(GetLogger(), "NUMA API not available on this system, cannot apply cfg.numa.node = "
                                         << node << " (change it to cfg.numa.node = -1)");
        return false;
    }
    if (node > max) {
        LOG4CPLUS_ERROR(GetLogger(), "Cannot set preferred NUMA node to " << node << ", use " << max << " instead.");
        return false;
    }
    numa_set_preferred(node);
    LOG4CPLUS_DEBUG(GetLogger(),
                    "NUMA API supported, set preferred node to " << node << " (max NUMA nodes: " << max << ").");
    return true;
}

// numa_max_node is asked only after numa_available reports support.
int HighestNumaNode() { return numa_available() < 0 ? -1 : numa_max_node(); }

}  // namespace m1::fyrctr
