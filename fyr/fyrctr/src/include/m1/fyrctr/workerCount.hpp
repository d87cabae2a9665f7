#pragma once

namespace m1::fyrctr {

class Config;

// Refuses an EDC worker count below 1 ("cfg/edc/num_workers") with a clear
// kop::Exception, at start before the EDC loops are built and on every
// reload, instead of a barrier error deep inside a loop.
void CheckWorkerCount(const Config& config);

}  // namespace m1::fyrctr
