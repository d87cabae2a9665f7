#pragma once

#include "koprt/dataContext.hpp"
#include "koprt/smAdapter.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kop {

class ActionMgr;
namespace tav {
class Replier;
}

struct EndingSignal {
    int number;
    std::string name;  // "SIGUSR1", "SIGRTMIN+3"
};

// The signals that end a running application as Exit does: every one whose
// default action would end the process, but the fault signals and SIGPIPE
// and SIGXFSZ, which the application ignores (the write fails instead).
const std::vector<EndingSignal>& EndingSignals();

// Called first thing in main, before anything that takes time: from now on
// an ending signal no longer takes its default action; one that comes before
// the first Run ends that Run as soon as its loop starts, the end written as
// for any signal. Without it, the first Run starts catching them.
void CatchEndingSignals();

// An application: its event loop on the thread that calls Run, its state
// machine, and the action manager that names the chart's actions and
// activities. Commands, timers and activities reach the loop as events.
class Application {
public:
    // Sets SIGPIPE and SIGXFSZ to be ignored, for the whole process.
    Application(const std::string& modname, DataContext& data);
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Reads the command line and loads the configuration; false: do not start.
    virtual bool Config(int argc, char** argv) = 0;

    // Attaches the action manager: creates its actions, then its activities.
    virtual void Init(ActionMgr& actions);

    // Hooks run by RegisterBexDds, in order: the middleware registers its
    // implementations and the request/reply services through them.
    using MiddlewareHook = std::function<void(Application&)>;
    static void AddMiddlewareHook(MiddlewareHook hook);
    void RegisterBexDds();

    // Starts the state chart and runs the event loop until Exit or one of the
    // EndingSignals; then leaves every state, stops every activity and lets go
    // of the action manager (a second Run needs Init again). From the first
    // Run (or CatchEndingSignals) on the EndingSignals stay caught for the
    // life of the process: one that comes after a loop has ended, as the
    // program ends, is ignored. Throws
    // kop::Exception for a chart that cannot be used.
    void Run();
    // Any thread: ends the event loop once the handler now running returns;
    // called before Run, Run returns at once. Events still queued are
    // dropped; their requests end with a broken promise.
    void Exit();
    // What ended the last Run: "the Exit command" (also an Exit called by
    // the program itself) or "signal " and the signal's name ("signal SIGTERM").
    std::string GetEndCause() const;

    const std::string& GetModName() const { return m_modname; }
    DataContext& GetDataContext() { return m_data; }
    SMAdapter& GetSMAdapter() { return m_sm; }
    boost::asio::io_context& GetIoContext() { return m_io; }
    ActionMgr* GetActionMgr() { return m_actions; }
    // The request server the middleware made for this application (null
    // when it serves no commands); it is closed first when the application ends.
    void SetReplier(std::shared_ptr<tav::Replier> replier) { m_replier = std::move(replier); }
    tav::Replier* GetReplier() const { return m_replier.get(); }

protected:
    // The chart and the documents appended to it, as found on disk.
    virtual std::string GetStateChart() = 0;
    virtual std::vector<std::string> GetStateChartAppend() = 0;

private:
    std::string m_modname;
    DataContext& m_data;
    boost::asio::io_context m_io;
    SMAdapter m_sm;
    ActionMgr* m_actions = nullptr;
    // Run's restart of the I/O context would forget a stop given before the
    // loop started; this keeps it until the loop has ended.
    std::atomic<bool> m_exit_requested{false};
    // The signal that ended the last Run, 0 when none did.
    std::atomic<int> m_end_signal{0};
    // Last, so destroyed first: no command reaches the state machine as it goes.
    std::shared_ptr<tav::Replier> m_replier;
};

}  // namespace kop
