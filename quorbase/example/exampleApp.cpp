/*
 * Builds the example application from its parts: configuration defaults, a data context that
 * counts reloads and database updates, a busy-looping activity, and an action group whose actions
 * record what they saw under the context's mutex. ActionMgr first registers the framework's
 * standard, configuration and base actions. It then registers these four actions under their chart
 * names. Last, it adds the activity, with its cpu and priority read from the configuration.
 */
#include "exampleApp.hpp"

#include "koprt/smEvent.hpp"

namespace example {

Config::Config() : quor::app::Config("example") {
    AddParam<std::string>("cfg/version", "1.0.0");
    AddParam<std::string>("cfg/modname", "example");
    AddParam<std::string>("cfg/procname", "quorExampleApp");
    AddParam<std::string>("cfg/filename", "");
    AddParam<std::string>("cfg/log_level", "INFO");
    AddParam<std::string>("cfg/log_properties", "");
    AddParam<std::string>("cfg/sm_scxml", "quor/sm.xml");
    AddParam<std::string>("cfg/sm_scxml_append", "quorbase/example/sm.xml");
    AddParam<std::string>("cfg/req_endpoint", "yod.rr://127.0.0.1:12081/");
    AddParam<std::string>("cfg/dds_qos_profile", "config/m1/dds/dds_qos_profile.xml");
    AddParam<std::string>("cfg/dds_qos_participant", "Default_Participant");
    AddParam<int>("cfg/example/cpu", -1);
    AddParam<int>("cfg/example/priority", -1);
    AddParam<int>("cfg/example/timer_msec", 20);
}

// An empty cfg/filename skips the load, but the reload is still counted.
void DataContext::ReloadConfig() {
    const std::string file = m_config.GetParam<std::string>("cfg/filename");
    if (!file.empty()) m_config.LoadConfig(file);
    ++m_reloads;
}

Activity::Activity(const std::string& name, int cpu, int priority, DataContext& data)
    : quor::app::Activity(name, cpu, priority), m_data(data) {}

Activity::~Activity() { stop(nullptr); }

void Activity::Run() {
    SetName(getId());
    ++m_runs;
    // Counts one cycle for each millisecond of sleep until a stop is requested; m_runs shows how
    // often Run started.
    while (!IsStopRequested()) {
        ++m_cycles;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Actions::Actions(kop::Application& app, DataContext& data)
    : quor::app::ActionGroup("ActionsExample"),
      m_app(app),
      m_data(data),
      m_timer(app.GetIoContext(), app.GetSMAdapter(), std::make_shared<kop::AnyEvent>("ExampleEvents.Tick")) {}

void Actions::Trace(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_data.m_mutex);
    m_data.m_trace.push_back(what);
}

void Actions::Start(stagr::Context* context) {
    Trace("Start");
    // Replies "OK" only when the current event is an example::Start; for any other event nothing
    // is answered.
    if (const auto* event = kop::GetCurrentEvent<example::Start>(context)) event->GetRequest().SetReplyValue("OK");
}

void Actions::Count(stagr::Context* context) {
    if (const auto* event = kop::GetCurrentEvent<example::Count>(context)) {
        std::lock_guard<std::mutex> lock(m_data.m_mutex);
        m_data.m_counted.emplace_back(event->m_sender, event->m_sequence);
        // The thread id lets tests see which thread ran each Count.
        m_data.m_counted_on.push_back(std::this_thread::get_id());
    }
}

void Actions::InstallTimer(stagr::Context*) {
    Trace("InstallTimer");
    // The timer was built with an ExampleEvents.Tick event; its period comes from
    // cfg/example/timer_msec, which is 20 unless the document changes it.
    m_timer.Install(m_data.m_config.GetParam<int>("cfg/example/timer_msec"));
}

void Actions::Tick(stagr::Context*) {
    Trace("Tick");
    ++m_data.m_ticks;
}

void ActionMgr::CreateActions(kop::Application& app) {
    CreateActionsForStdEvents(app, m_data);
    CreateActionsForAppEvents(app, m_data);
    CreateActionsForQuorEvents(app, m_data);
    // A raw pointer is kept before the group is moved into the manager, which then owns it; the
    // registered member actions are bound to that pointer.
    auto group = std::make_unique<Actions>(app, m_data);
    Actions* actions = group.get();
    AddActionGroup(std::move(group));
    RegisterAction("ActionsExample.Start", &Actions::Start, actions);
    RegisterAction("ActionsExample.Count", &Actions::Count, actions);
    RegisterAction("ActionsExample.InstallTimer", &Actions::InstallTimer, actions);
    RegisterAction("ActionsExample.Tick", &Actions::Tick, actions);
    app.GetSMAdapter().RegisterDefaultRequestRejectHandler<example::Start>();
}

void ActionMgr::CreateActivities(kop::Application&) {
    const Config& config = m_data.m_config;
    AddActivity(std::make_unique<Activity>("ActivityExample", config.GetParam<int>("cfg/example/cpu"),
                                           config.GetParam<int>("cfg/example/priority"), m_data));
}

}  // namespace example
