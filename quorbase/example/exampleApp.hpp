#pragma once

// A small application on the framework: its own chart appended to the base
// chart, actions, one activity and a timer. Tests drive it in-process; the
// program quorExampleApp runs it for tests of the command transport.

#include "quor/requestEvent.hpp"
#include "koprt/timer.hpp"
#include "quor/app/actionGroup.hpp"
#include "quor/app/actionMgr.hpp"
#include "quor/app/activity.hpp"
#include "quor/app/application.hpp"
#include "quor/app/config.hpp"
#include "quor/app/dataContext.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace example {

class Config : public quor::app::Config {
public:
    Config();
};

class DataContext : public quor::app::DataContext {
public:
    Config& GetConfig() override { return m_config; }
    quor::app::SildInterface& GetSildInterface() override { return m_sild_interface; }
    void ReloadConfig() override;
    void UpdateDb() override { ++m_update_db_calls; }

    Config m_config;
    quor::app::SildInterface m_sild_interface{""};
    std::atomic<int> m_update_db_calls{0};
    std::atomic<int> m_reloads{0};
    // What the actions saw, in order; read by tests after the loop ends.
    std::mutex m_mutex;
    std::vector<std::string> m_trace;
    std::vector<std::pair<int, int>> m_counted;  // (sender, sequence number)
    std::vector<std::thread::id> m_counted_on;
    std::atomic<int> m_ticks{0};
};

// Starts the activity's work; answered "OK" by ActionsExample.Start.
class Start final : public kop::RequestEvent<Start, void> {
public:
    static constexpr const char* NAME = "ExampleEvents.Start";
    using RequestEvent::RequestEvent;
};

// Carries (sender, sequence number) to ActionsExample.Count.
class Count final : public kop::AnyEvent {
public:
    static constexpr const char* NAME = "ExampleEvents.Count";
    Count(int sender, int sequence) : kop::AnyEvent(NAME), m_sender(sender), m_sequence(sequence) {}
    kop::AnyEvent* Clone() const override { return new Count(*this); }
    int m_sender;
    int m_sequence;
};

class Activity : public quor::app::Activity {
public:
    Activity(const std::string& name, int cpu, int priority, DataContext& data);
    ~Activity() override;
    void Run() override;

    std::atomic<int> m_cycles{0};
    std::atomic<int> m_runs{0};

private:
    DataContext& m_data;
};

class Actions : public quor::app::ActionGroup {
public:
    Actions(kop::Application& app, DataContext& data);

    void Start(stagr::Context* context);
    void Count(stagr::Context* context);
    void InstallTimer(stagr::Context* context);
    void Tick(stagr::Context* context);
    void Trace(const std::string& what);

private:
    kop::Application& m_app;
    DataContext& m_data;
    kop::Timer m_timer;
};

class ActionMgr : public quor::app::ActionMgr {
public:
    explicit ActionMgr(DataContext& data) : m_data(data) {}
    void CreateActions(kop::Application& app) override;
    void CreateActivities(kop::Application& app) override;

private:
    DataContext& m_data;
};

}  // namespace example
