/*
 * Publishes the controller's state, health and failure reason as the chart enters a leaf state.
 * The constructor attaches a LastErrorAppender to the logger so that Report can give a failed
 * state the last logged error as its reason.
 */
#include "m1/fyrctr/commands/actionsMon.hpp"

#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/config/logger.hpp"
#include "quor/app/stateReport.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrctr {

// Only Error is marked as failed.
const ActionsMon::Leaf ActionsMon::LEAVES[4] = {{"NotReady", "Off:NotReady", false},
                                                {"Ready", "Off:Ready", false},
                                                {"Operational", "On:Operational", false},
                                                {"Error", "Off:Error", true}};

ActionsMon::ActionsMon(DataContext& data)
    : quor::app::ActionGroup(NAME), m_data(data), m_appender(new LastErrorAppender()) {
    // This is a typed view of the appender that m_appender owns.
    m_errors = static_cast<LastErrorAppender*>(m_appender.get());
    m_appender->setName(LOGGER_NAME + ".LastError");
    GetLogger().addAppender(m_appender);
}

ActionsMon::~ActionsMon() { GetLogger().removeAppender(m_appender); }

void ActionsMon::Report(const std::string& status, bool failed) {
    // The loops have stopped when a state is left: what they posted goes
    // first, so that a health value of theirs never follows this one.
    m_data.Mailbox().Flush();
    std::string reason;
    if (failed) {
        reason = m_errors->Last();
        // Without a logged error, the failure still gets a fixed reason.
        if (reason.empty()) reason = "A control loop stopped on an error";
        LOG4CPLUS_WARN(GetLogger(), "Controller in state " << status << ": " << reason);
    } else {
        // Clearing it on a good state keeps an old error from being reported with a later failure.
        m_errors->Clear();
    }
    m_data.SetTrsHealth(failed ? kop::TrsHealthState::FAILED : kop::TrsHealthState::OK);
    // The reason is empty for an OK state.
    quor::app::QueueState(m_data.SildWriter(), status, failed ? "FAILED" : "OK", reason);
}

}  // namespace m1::fyrctr
