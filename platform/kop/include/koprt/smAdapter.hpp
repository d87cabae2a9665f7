#pragma once

#include "koprt/anyEvent.hpp"
#include "koprt/frameworkLogger.hpp"

#include <boost/asio/io_context.hpp>
#include <log4cplus/loggingmacros.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

namespace stagr {
class Chart;
class StateMachine;
}  // namespace stagr

namespace kop {

class ActionMgr;

// Answers a request event that the current state does not accept with
// "Request rejected in state <state>". E names its event in E::NAME and gives
// its request with GetRequest().
template <class E>
void DefaultRequestRejectHandler(const AnyEvent& event, const std::string& state) {
    LOG4CPLUS_TRACE(GetLogger(), __FILE__ << " " << __func__ << " " << __LINE__);
    if (typeid(event) != typeid(E)) {
        LOG4CPLUS_ERROR(GetLogger(), event.GetName() << " has no associated request!");
        return;
    }
    static_cast<const E&>(event).GetRequest().SetReplyValue("Request rejected in state " + state);
}

// The application's state machine: loads the chart, runs it on the thread
// that runs the I/O context, and takes events from any thread.
class SMAdapter {
public:
    using RejectHandler = std::function<void(const AnyEvent&, const std::string&)>;
    using StatusListener = std::function<void(const std::string&)>;
    // True lets the chart take the transition; false drops the event, and
    // the check has answered its request.
    using TransitionCheck = std::function<bool(const AnyEvent&)>;
    // What a program needs of its chart; throws stagr::ChartError saying
    // what is missing and where.
    using ChartCheck = std::function<void(const stagr::Chart&)>;

    explicit SMAdapter(boost::asio::io_context& io);
    ~SMAdapter();
    SMAdapter(const SMAdapter&) = delete;
    SMAdapter& operator=(const SMAdapter&) = delete;

    // Reads the chart and its appended documents, checks that every event it
    // waits for names events this program can send and passes the checks
    // added, resolves every action and activity it names in `actions` and
    // enters the initial states. Throws kop::Exception saying what is wrong
    // and where.
    void Start(const std::string& scxml, const std::vector<std::string>& appended, const ActionMgr& actions);
    // How Start reads a chart's file (RegularFile): stagr::ChartError naming
    // a file that cannot be read or is not a regular file.
    static std::string ReadChart(const std::string& file);
    // Run by every later Start, in the order added.
    void AddChartCheck(ChartCheck check);
    // Leaves every state: exit actions run and the chart's activities stop.
    void Stop();
    bool IsStarted() const;

    // Any thread: queued and handled on the I/O context's thread, in the order
    // posted by each thread, once Start has run. After Stop events are dropped.
    void PostEvent(std::shared_ptr<const AnyEvent> event);
    // On the I/O context's thread: handled at once.
    void ProcessEvent(std::shared_ptr<const AnyEvent> event);

    // Active states from the outermost in, joined by ':'; empty before Start.
    std::string GetStatus() const;
    // The innermost active state.
    std::string GetState() const;

    // Called with an event of this name that the current state does not accept
    // and that state's name; replaces a handler registered before.
    void RegisterRejectHandler(const std::string& eventName, RejectHandler handler);
    // Called on the I/O context's thread with an event of this name that the
    // current state takes a transition on, before any state is left: the
    // chart has no guards. A check that throws refuses. Replaces a check
    // registered before.
    void RegisterTransitionCheck(const std::string& eventName, TransitionCheck check);
    // Before Start: called on the I/O context's thread with the new status
    // once Start has entered the initial states and after every event that
    // changed the status.
    void SetStatusListener(StatusListener listener) { m_status_listener = std::move(listener); }

    template <class E>
    void RegisterDefaultRequestRejectHandler() {
        LOG4CPLUS_TRACE(GetLogger(), __FILE__ << " " << __func__ << " " << __LINE__);
        LOG4CPLUS_DEBUG(GetLogger(), "Registering reject handler for event: " << E::NAME);
        RegisterRejectHandler(E::NAME, &DefaultRequestRejectHandler<E>);
    }

    boost::asio::io_context& GetIoContext() { return m_io; }

private:
    void Reject(const AnyEvent& event, const std::string& state);
    bool Admit(const AnyEvent& event);
    void NotifyStatus();

    boost::asio::io_context& m_io;
    std::unique_ptr<stagr::StateMachine> m_machine;
    std::atomic<bool> m_accepting{true};
    mutable std::mutex m_handlers_mutex;
    std::map<std::string, RejectHandler> m_reject_handlers;
    std::map<std::string, TransitionCheck> m_transition_checks;
    StatusListener m_status_listener;
    std::string m_notified_status;  // I/O context's thread
    std::vector<ChartCheck> m_chart_checks;
};

}  // namespace kop
