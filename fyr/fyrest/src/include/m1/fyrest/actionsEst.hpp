#pragma once

#include "kop/smRequestor.hpp"
#include "koprt/timer.hpp"
#include "proto/m1Status.pb.h"
#include "quor/app/actionGroup.hpp"
#include "quor/app/application.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace stagr {
class Context;
}

namespace m1::fyrest {

class DataContext;

// The status query of the peers, run as chart actions on the event loop: the
// query timer starts a cycle that asks every configured peer once; each
// reply or time-out is stored, and when all are in the timer is installed
// again. Cancelling stops only the timer: the chart starts a cycle on its
// event only where querying runs.
class ActionsEst : public quor::app::ActionGroup {
public:
    using Requestor = kop::SMRequestor<m1::ReqStatus, m1::RepStatus>;

    // Pause between the last answer of a cycle and the next cycle.
    static constexpr long QUERY_PERIOD_MS = 2000;
    static constexpr long REQUEST_TIMEOUT_MS = 1000;

    ActionsEst(quor::app::Application& app, DataContext& data);
    ~ActionsEst() override;

    // Every peer back to "UNKNOWN", never answered.
    void InitMeas();
    void Initialize();
    void Configure(const std::vector<std::string>& args);

    void QueryInstall(stagr::Context* context);
    void QueryCancel(stagr::Context* context);
    void QueryStatus(stagr::Context* context);
    void StatusReply(stagr::Context* context);
    void StatusTimeout(stagr::Context* context);

    // The peer whose reply (or time-out) event is being handled; empty when
    // the current event is none of them.
    static std::string GetAppNameFromEventType(bool reply, stagr::Context* context);

private:
    // One more request of the cycle answered or timed out; the last one
    // installs the timer for the next cycle.
    void CountAnswer(stagr::Context* context);

    quor::app::Application& m_app;
    DataContext& m_data;
    kop::Timer m_timer;
    int m_answered = 0;
    int m_sent = 0;
    std::map<std::string, std::unique_ptr<Requestor>> m_requestors;
};

}  // namespace m1::fyrest
