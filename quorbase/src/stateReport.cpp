/*
 * Queues the program's state, its health and the reason for it in a single Set call on the async
 * writer, so the three are pending together. ReportEnd logs the application's end cause and then
 * queues the ended state and health, with a reason that names that cause.
 */
#include "quor/app/stateReport.hpp"

#include "kop/configKeys.hpp"

#include <log4cplus/loggingmacros.h>

#include <map>

namespace quor::app {

void QueueState(kop::SildAsyncWriter& writer, const std::string& state, const std::string& health,
                const std::string& reason) {
    std::map<std::string, kop::DbValue> values;
    values[kop::KEY_MON_STATE] = state;
    values[kop::KEY_MON_TRS_HEALTH] = health;
    values[kop::KEY_MON_TRS_REASON] = reason;
    writer.Set(values);
}

void ReportEnd(const kop::Application& app, const log4cplus::Logger& logger, kop::SildAsyncWriter& writer) {
    const std::string cause = app.GetEndCause();
    LOG4CPLUS_INFO(logger, "Ending on " << cause << ".");
    QueueState(writer, ENDED_STATE, ENDED_HEALTH, "Ended on " + cause);
}

}  // namespace quor::app
