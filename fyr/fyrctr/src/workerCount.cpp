/*
 * Reads the worker count from the configuration and returns it. It throws unless the count is from
 * 1 to m_num_pact, naming "1 or more" for a count below one and "1 to" the limit for one above.
 */
#include "m1/fyrctr/workerCount.hpp"

#include "tavbase/exceptionBuilder.hpp"
#include "m1/fyrctr/config.hpp"

#include <string>

namespace m1::fyrctr {

int ReadWorkerCount(const Config& config) {
    const int workers = config.GetParam<int>(KEY_CFG_EDC_NUM_WORKERS);
    if (workers < 1 || workers > config.m_num_pact) {
        const std::string expected = workers < 1 ? "1 or more" : "1 to " + std::to_string(config.m_num_pact);
        KOP_THROW("Configuration parameter cfg/edc/num_workers is " + std::to_string(workers) + ", expecting " +
                  expected + " workers.");
    }
    return workers;
}

}  // namespace m1::fyrctr
