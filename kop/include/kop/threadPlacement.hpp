#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <vector>

namespace kop {

// The thread ids of this process, as the system lists them now.
std::vector<pid_t> ThreadsOfThisProcess();

// Gives every thread of this process the CPU mask `mask`: the caller first,
// then the others, again until a pass finds none to move (a thread moved late
// may have started one that inherited its old mask). For start-up, before any
// thread places itself: it would undo that. False, leaving the rest as they
// are, when the caller's or another thread's mask cannot be set.
bool PlaceEveryThread(const cpu_set_t& mask);

// Names `name` every thread but the caller that carries the process's own
// name. Called first thing in main, that is the threads the libraries started
// while loading (worker pools), which cannot be named otherwise.
void NameLibraryThreads(const char* name);

}  // namespace kop
