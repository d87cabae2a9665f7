/*
 * Registers the standard and configuration action groups. Each group is handed to the manager,
 * which owns it, and then each of its actions is registered under the dotted name that a state
 * chart uses. Every request event of the group gets SMAdapter's default reject handler.
 * Registering the standard group also adds the check that every state a chart can reach can get to
 * the Exit action.
 */
#include "quor/configurableActionMgr.hpp"

#include "quor/actionsStd.hpp"
#include "koprt/application.hpp"
#include "quor/eventsApp.hpp"
#include "quor/eventsStd.hpp"
#include "quor/exitCheck.hpp"

namespace kop {

void ConfigurableActionMgr::CreateActionsForStdEvents(Application& app, DataContext& data) {
    auto group = std::make_unique<ActionsStd>(app, data);
    // The raw pointer is taken before ownership moves into AddActionGroup, and the registered
    // actions are bound to it.
    ActionsStd* actions = group.get();
    AddActionGroup(std::move(group));
    RegisterAction("ActionsStd.Init", &ActionsStd::Init, actions);
    RegisterAction("ActionsStd.Stop", &ActionsStd::Stop, actions);
    RegisterAction("ActionsStd.Reset", &ActionsStd::Reset, actions);
    RegisterAction("ActionsStd.Enable", &ActionsStd::Enable, actions);
    RegisterAction("ActionsStd.Disable", &ActionsStd::Disable, actions);
    RegisterAction("ActionsStd.GetState", &ActionsStd::GetState, actions);
    RegisterAction("ActionsStd.GetStatus", &ActionsStd::GetStatus, actions);
    RegisterAction("ActionsStd.GetVersion", &ActionsStd::GetVersion, actions);
    // This name must match EXIT_ACTION in the exit check, which looks for it in chart transitions.
    RegisterAction("ActionsStd.Exit", &ActionsStd::Exit, actions);
    RegisterAction("ActionsStd.SetLogLevel", &ActionsStd::SetLogLevel, actions);

    SMAdapter& sm = app.GetSMAdapter();
    // Each of the ten standard request events gets the default reject handler; a new event needs
    // both its RegisterAction line and a line here.
    sm.RegisterDefaultRequestRejectHandler<EventsStd::Init>();
    sm.RegisterDefaultRequestRejectHandler<EventsStd::Stop>();
    sm.RegisterDefaultRequestRejectHandler<EventsStd::Reset>();
    sm.RegisterDefaultRequestRejectHandler<EventsStd::Enable>();
    sm.RegisterDefaultRequestRejectHandler<EventsStd::Disable>();
    sm.RegisterDefaultRequestRejectHandler<EventsStd::GetState>();
    sm.RegisterDefaultRequestRejectHandler<EventsStd::GetStatus>();
    sm.RegisterDefaultRequestRejectHandler<EventsStd::GetVersion>();
    sm.RegisterDefaultRequestRejectHandler<EventsStd::Exit>();
    sm.RegisterDefaultRequestRejectHandler<EventsStd::SetLogLevel>();
    // With the Exit action registered, a chart must let every state reach it.
    sm.AddChartCheck(&CheckExitReachable);
}

void ConfigurableActionMgr::CreateActionsForAppEvents(Application& app, DataContext& data) {
    // The same pattern applies to the two configuration commands, under the "ActionsApp" names.
    auto group = std::make_unique<ActionsApp>(app, data);
    ActionsApp* actions = group.get();
    AddActionGroup(std::move(group));
    RegisterAction("ActionsApp.GetConfig", &ActionsApp::GetConfig, actions);
    RegisterAction("ActionsApp.SetConfig", &ActionsApp::SetConfig, actions);
    app.GetSMAdapter().RegisterDefaultRequestRejectHandler<EventsApp::GetConfig>();
    app.GetSMAdapter().RegisterDefaultRequestRejectHandler<EventsApp::SetConfig>();
}

}  // namespace kop
