#pragma once

#include <pthread.h>
#include <sched.h>

namespace m1::bench {

// Pins the calling thread to one CPU; a negative CPU leaves it where it is.
inline void Pin(int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

}  // namespace m1::bench
