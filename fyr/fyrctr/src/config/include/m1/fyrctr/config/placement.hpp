#pragma once

namespace m1::fyrctr {

// Pins every thread of the process, those running and so those started later,
// to one CPU ("cfg/cpu"); below 0 nothing is done. For start-up, before a loop
// places itself by its own keys. A refusal is logged at ERROR and the
// controller goes on unpinned.
void PinProcessToCpu(int cpu);

// Makes `node` ("cfg/numa") the preferred NUMA node of the calling thread and
// the threads it creates later; below 0 nothing is done. False, after an
// ERROR line, when the host has no NUMA support or no such node.
bool SetPreferredNumaNode(int node);

// The highest NUMA node of this machine; -1 when it has no NUMA support.
int HighestNumaNode();

}  // namespace m1::fyrctr
