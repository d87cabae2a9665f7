/*
 * Small helpers every loop thread uses: its period clamped at zero, its thread set up for OpenBLAS
 * and a preferred NUMA node, and the error event posted to the application's state machine.
 */
#include "m1/fyrctr/shared/loopFrame.hpp"

#include "quor/eventsApp.hpp"
#include "quor/app/application.hpp"

#include <cblas.h>
#include <log4cplus/loggingmacros.h>
#include <numa.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace m1::fyrctr {

std::chrono::milliseconds LoopPeriod(int period_msec) {
    // A negative configured period becomes zero, e.g. -5 gives 0 ms.
    return std::max(std::chrono::milliseconds(period_msec), std::chrono::milliseconds::zero());
}

void PrepareLoopThread(log4cplus::Logger& logger, const std::string& id, int numa_node, bool computes) {
    if (computes) openblas_set_num_threads(1);
    // A negative node means no NUMA preference; without NUMA support the thread warns and runs
    // unpinned.
    if (numa_node < 0) return;
    if (numa_available() < 0) {
        LOG4CPLUS_WARN(logger, "Activity " << id << " cannot prefer NUMA node " << numa_node
                                           << ": NUMA is not available.");
        return;
    }
    numa_set_preferred(numa_node);
}

void PostErrorEvent(quor::app::Application& app) {
    app.GetSMAdapter().PostEvent(std::make_shared<EventsApp::Error>());
}

}  // namespace m1::fyrctr
