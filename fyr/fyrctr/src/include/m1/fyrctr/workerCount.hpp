#pragma once

namespace m1::fyrctr {

class Config;

// "cfg/edc/num_workers", the only place it is read: refuses a count below 1
// or above the mode count with a clear kop::Exception, instead of a barrier
// error or a division by zero deep inside a loop.
int ReadWorkerCount(const Config& config);

}  // namespace m1::fyrctr
