#pragma once

#include "m1/fyrctr/commands/lastErrorAppender.hpp"
#include "quor/app/actionGroup.hpp"

#include <log4cplus/appender.h>

#include <string>

namespace m1::fyrctr {

class DataContext;

// Reports the controller's state to the online database as the chart enters
// its leaf states ("mon/state", "mon/trs/health", "mon/trs/reason"), so that
// an operator sees there, not only in the log, that and why a loop failed.
class ActionsMon : public quor::app::ActionGroup {
public:
    static constexpr const char* NAME = "ActionsMon";

    // Attaches an appender to the controller's logger that remembers the last
    // error a loop logged; the destructor detaches it.
    explicit ActionsMon(DataContext& data);
    ~ActionsMon() override;

    // `status` as GetStatus gives it once the state is entered ("Off:Error").
    void Report(const std::string& status, bool failed);

    // The chart's leaf states with their full status text, each reported by
    // the action "ActionsMon." + leaf name on entry.
    struct Leaf {
        const char* name;
        const char* status;
        bool failed;
    };
    static const Leaf LEAVES[4];

private:
    DataContext& m_data;
    log4cplus::SharedAppenderPtr m_appender;
    LastErrorAppender* m_errors;
};

}  // namespace m1::fyrctr
