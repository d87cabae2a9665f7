#pragma once

#include "koprt/application.hpp"
#include "quor/sildAsyncWriter.hpp"

#include <log4cplus/logger.h>

#include <string>

namespace quor::app {

// What the online database shows of a program that has ended normally.
inline const std::string ENDED_STATE = "Exiting";
inline const std::string ENDED_HEALTH = "UNKNOWN";

// Queues the program's state as an operator reads it: "mon/state",
// "mon/trs/health" and "mon/trs/reason".
void QueueState(kop::SildAsyncWriter& writer, const std::string& state, const std::string& health,
                const std::string& reason);

// After a normal end of `app`'s Run (Exit or one of kop::EndingSignals): one
// INFO line on `logger` naming the cause, and the ended state
// and health with the cause as the reason queued in `writer`, whose
// StopWriter then writes them. A process that no longer runs must not be
// read as running.
void ReportEnd(const kop::Application& app, const log4cplus::Logger& logger, kop::SildAsyncWriter& writer);

}  // namespace quor::app
