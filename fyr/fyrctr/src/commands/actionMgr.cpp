/*
 * Builds the controller's actions and activities. CreateActions adds the standard, application and
 * framework event actions, then the control group, whose Enable replaces the standard one and also
 * guards the Enable transition, and one monitor callback per reporting leaf. CreateActivities adds
 * the SYNC receiver, checks the worker count, adds the six loop activities, and registers a chart
 * check. That check requires the Operational state to run exactly one of the two EDC loop
 * variants, counting states nested inside it and states around it.
 */
#include "m1/fyrctr/commands/actionMgr.hpp"

#include "koprt/actionCallback.hpp"
#include "m1/fyrctr/commands/actionsCtr.hpp"
#include "m1/fyrctr/commands/actionsMon.hpp"
#include "m1/fyrctr/edc/activityEdc.hpp"
#include "m1/fyrctr/edc/activityEdc2.hpp"
#include "m1/fyrctr/slow/activityFdc.hpp"
#include "m1/fyrctr/periodic/activityLut.hpp"
#include "m1/fyrctr/slow/activityPdc.hpp"
#include "m1/fyrctr/periodic/activityPub.hpp"
#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/config/edcRules.hpp"
#include "m1/fyrctr/config/logger.hpp"
#include "quor/app/application.hpp"
#include "quor/eventsStd.hpp"
#include "ribbek/ActivityReceive.hpp"
#include "ribbek/syncNotifier.hpp"
#include "stagr/chart.hpp"

#include <log4cplus/loggingmacros.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace m1::fyrctr {

namespace {

// One of the six loop activities (each reads its CPU and priority keys when
// it is constructed), registered at once, so that a later failure leaves the
// earlier ones registered.
template <class A>
void AddLoop(ActionMgr& mgr, const char* name, quor::app::Application& app, DataContext& data) {
    mgr.AddActivity(std::make_unique<A>(name, app, data));
}

constexpr const char* ACTIVITY_EDC = "ActivityEdc";
constexpr const char* ACTIVITY_EDC2 = "ActivityEdc2";
constexpr const char* OPERATIONAL = "Operational";

bool IsEdcLoop(const std::string& activity) { return activity == ACTIVITY_EDC || activity == ACTIVITY_EDC2; }

// The controller answers "On:Operational" while the chart is in Operational:
// one EDC loop must then control the mirror. The two variants write the same
// references and must not run together.
void CheckEdcLoop(const stagr::Chart& chart) {
    const std::vector<stagr::State>& states = chart.States();
    // Find returns a negative index when no state has that name.
    const int operational = chart.Find(OPERATIONAL);
    if (operational < 0) {
        throw stagr::ChartError(states.front().where.Describe() + ": the chart has no state \"" + OPERATIONAL +
                                "\", where the control loops run");
    }
    const stagr::State& state = states[static_cast<std::size_t>(operational)];
    // Adds to out the name of each EDC loop that state s invokes directly.
    const auto edc_loops = [&states](int s, std::set<std::string>& out) {
        for (const stagr::NamedRef& activity : states[static_cast<std::size_t>(s)].activities) {
            if (IsEdcLoop(activity.name)) out.insert(activity.name);
        }
    };
    // Running whenever Operational is active: its own and those of the states around it.
    std::set<std::string> running;
    // The walk goes up through parents while the index is above 0, so state 0 is never searched;
    // for Operational at 3 with parent 1, states 3 and 1 are read.
    for (int s = operational; s > 0; s = states[static_cast<std::size_t>(s)].parent) edc_loops(s, running);
    if (running.empty()) {
        throw stagr::ChartError(state.where.Describe() + ": state \"" + OPERATIONAL + "\" runs no EDC loop (invoke \"" +
                                ACTIVITY_EDC2 + "\" or \"" + ACTIVITY_EDC + "\")");
    }
    // A state inside it must not start the other variant.
    for (std::size_t s = 0; s < states.size(); ++s) {
        // Each state's ancestors are walked, and its loops count when Operational is among them.
        for (int p = states[s].parent; p > 0; p = states[static_cast<std::size_t>(p)].parent) {
            if (p == operational) edc_loops(static_cast<int>(s), running);
        }
    }
    // The set holds names, so more than one entry means both variants appear.
    if (running.size() > 1) {
        throw stagr::ChartError(state.where.Describe() + ": state \"" + OPERATIONAL + "\" runs both \"" + ACTIVITY_EDC +
                                "\" and \"" + ACTIVITY_EDC2 + "\", which write the same references");
    }
}

}  // namespace

ActionMgr::ActionMgr(DataContext& data) : m_data(data) { M1_LOG_ENTRY(GetLogger()); }

ActionMgr::~ActionMgr() { M1_LOG_ENTRY(GetLogger()); }

void ActionMgr::CreateActions(kop::Application& application) {
    M1_LOG_ENTRY(GetLogger());
    // A reference dynamic_cast throws std::bad_cast if the application is not a quor application.
    auto& app = dynamic_cast<quor::app::Application&>(application);
    CreateActionsForStdEvents(app, m_data);
    CreateActionsForAppEvents(app, m_data);
    CreateActionsForQuorEvents(app, m_data);

    auto group = std::make_unique<ActionsCtr>(app, m_data);
    // The raw pointer stays valid after the move, because the manager now owns the group; the
    // actions and the transition check below call through it.
    ActionsCtr* ctr = group.get();
    AddActionGroup(std::move(group));
    // The standard Enable action is removed first, so the control group's Enable can be registered
    // under the same name.
    DelAction("ActionsStd.Enable");
    RegisterAction("ActionsStd.Enable", &ActionsCtr::Enable, ctr);
    app.GetSMAdapter().RegisterTransitionCheck(
        EventsStd::Enable::NAME, [ctr](const kop::AnyEvent& event) { return ctr->AdmitEnable(event); });
    RegisterAction("ActionsCtr.LoadData", &ActionsCtr::LoadData, ctr);
    RegisterAction("ActionsCtr.SaveData", &ActionsCtr::SaveData, ctr);
    RegisterAction("ActionsCtr.StartRec", &ActionsCtr::StartRec, ctr);
    RegisterAction("ActionsCtr.StopRec", &ActionsCtr::StopRec, ctr);
    RegisterAction("ActionsCtr.StartMod", &ActionsCtr::StartMod, ctr);
    RegisterAction("ActionsCtr.StopMod", &ActionsCtr::StopMod, ctr);
    RegisterAction("ActionsCtr.StopModRec", &ActionsCtr::StopModRec, ctr);
    RegisterAction("ActionsCtr.SetFigRef", &ActionsCtr::SetFigRef, ctr);
    RegisterAction("ActionsCtr.ResetFigRef", &ActionsCtr::ResetFigRef, ctr);
    RegisterAction("ActionsCtr.SetFigOffset", &ActionsCtr::SetFigOffset, ctr);

    auto mon = std::make_unique<ActionsMon>(m_data);
    ActionsMon* reporter = mon.get();
    AddActionGroup(std::move(mon));
    for (const ActionsMon::Leaf& leaf : ActionsMon::LEAVES) {
        AddAction(std::make_unique<kop::ActionCallback>(
            std::string(ActionsMon::NAME) + "." + leaf.name,
            [reporter, leaf](stagr::Context*) { reporter->Report(leaf.status, leaf.failed); }));
    }
}

void ActionMgr::CreateActivities(kop::Application& application) {
    M1_LOG_ENTRY(GetLogger());
    auto& app = dynamic_cast<quor::app::Application&>(application);
    const Config& config = m_data.GetConfig();

    const std::int64_t period = config.GetParam<int>(KEY_CFG_RECEIVE_PERIOD_MSEC);
    const int priority = config.GetParam<int>(KEY_CFG_RECEIVE_PRIORITY);
    const int cpu = config.GetParam<int>(KEY_CFG_RECEIVE_CPU);
    const std::string ifaddress = config.GetParam<std::string>(KEY_CFG_SYNC_IFADDRESS);
    const std::string endpoint = config.GetParam<std::string>(KEY_CFG_SYNC_ENDPOINT);
    // The receiver is added before the loops, and its notifier object is the one the PDC loop
    // waits on.
    AddActivity(std::make_unique<ribbek::ActivityReceive<ribbek::SyncNotifier>>(
        app, m_data.SyncNotifier(), endpoint, ifaddress, period, cpu, priority));

    // A count that no run could use is refused before the EDC loops are built.
    ReadWorkerCount(config);
    // Both EDC variants are always built; the chart check keeps them from running together in
    // Operational.
    AddLoop<ActivityEdc>(*this, ACTIVITY_EDC, app, m_data);
    AddLoop<ActivityEdc2>(*this, ACTIVITY_EDC2, app, m_data);
    AddLoop<ActivityPdc>(*this, "ActivityPdc", app, m_data);
    AddLoop<ActivityFdc>(*this, "ActivityFdc", app, m_data);
    AddLoop<ActivityLut>(*this, "ActivityLut", app, m_data);
    AddLoop<ActivityPub>(*this, "ActivityPub", app, m_data);
    // The check is only registered here and is applied to the chart by the state-machine adapter.
    app.GetSMAdapter().AddChartCheck(&CheckEdcLoop);
}

}  // namespace m1::fyrctr
