#include "m1/fyrctr/workerCount.hpp"

#include "tavbase/exceptionBuilder.hpp"
#include "m1/fyrctr/config.hpp"

#include <string>

namespace m1::fyrctr {

void CheckWorkerCount(const Config& config) {
    const int workers = config.GetParam<int>(KEY_CFG_EDC_NUM_WORKERS);
    if (workers < 1) {
        KOP_THROW("Configuration parameter cfg/edc/num_workers is " + std::to_string(workers) +
                  ", expecting 1 or more workers.");
    }
}

}  // namespace m1::fyrctr
