/*
 * Wraps a stagr state machine for an io_context. Start loads the chart with its appended parts,
 * checks each transition's event names against the event registry and any added chart checks,
 * wires the machine to the action manager's actions and activities, and starts it. Events posted
 * from any thread are queued on the io_context and processed where it runs, after which a status
 * listener hears of any change. Per-event transition checks and reject handlers, kept under a
 * mutex, decide whether a transition may fire and what becomes of an event no state takes.
 */
#include "koprt/smAdapter.hpp"

#include "koprt/actionMgr.hpp"
#include "koprt/eventNames.hpp"
#include "koprt/exception.hpp"
#include "koprt/regularFile.hpp"
#include "koprt/smEvent.hpp"
#include "stagr/stateMachine.hpp"

#include <boost/asio/post.hpp>

namespace kop {

SMAdapter::SMAdapter(boost::asio::io_context& io) : m_io(io) {}

SMAdapter::~SMAdapter() { Stop(); }

// A name must read "Family.Name" or "*", and one whose family is declared must match a declared
// name. The first failure throws, as does any added check.
void SMAdapter::Start(const std::string& scxml, const std::vector<std::string>& appended, const ActionMgr& actions) {
    try {
        stagr::Chart chart = stagr::Chart::Load(scxml, appended, ReadChart);
        for (const stagr::State& state : chart.States()) {
            for (const stagr::Transition& transition : state.transitions) {
                for (const std::string& event : transition.events) {
                    if (!EventNames::NamesEvents(event)) {
                        throw stagr::ChartError(transition.where.Describe() + ": event \"" + event +
                                                "\" names no event: write \"Family.Name\"");
                    }
                    if (!EventNames::CanMatch(event)) {
                        throw stagr::ChartError(transition.where.Describe() + ": event \"" + event +
                                                "\" is sent by nothing in this program");
                    }
                }
            }
        }
        for (const ChartCheck& check : m_chart_checks) check(chart);
        auto machine = std::make_unique<stagr::StateMachine>(
            std::move(chart), [&](const std::string& n) { return actions.GetAction(n); },
            [&](const std::string& n) { return actions.GetActivity(n); });
        machine->SetUnhandledHandler([this](const stagr::Event& event, const std::string& state) {
            // Every event this adapter gives the machine is an SMEvent made in ProcessEvent, which
            // the downcast relies on.
            Reject(*static_cast<const SMEvent&>(event).GetEv(), state);
        });
        machine->SetTransitionCheck(
            [this](const stagr::Event& event) { return Admit(*static_cast<const SMEvent&>(event).GetEv()); });
        // Only a chart that passed every check replaces the current machine.
        m_machine = std::move(machine);
    } catch (const stagr::ChartError& e) {
        // Not logged here: the caller reports what ends its start-up, once.
        throw Exception(std::string("State chart refused: ") + e.what());
    }
    LOG4CPLUS_DEBUG(GetSmLogger(), "Starting state machine " << scxml);
    // Enabled before Start, so events posted by entry actions are queued rather than dropped.
    m_accepting.store(true);
    m_machine->Start();
    // Cleared so that the first status after each start is reported even if it equals an earlier
    // one.
    m_notified_status.clear();
    NotifyStatus();
}

std::string SMAdapter::ReadChart(const std::string& file) {
    try {
        // File errors become ChartError, so Start reports them as a refused chart too.
        return RegularFile::Open(file).ReadAll();
    } catch (const Exception& e) {
        throw stagr::ChartError(e.what());
    }
}

void SMAdapter::AddChartCheck(ChartCheck check) { m_chart_checks.push_back(std::move(check)); }

void SMAdapter::Stop() {
    // Turned off first, so events posted while the machine stops are dropped, not queued.
    m_accepting.store(false);
    if (m_machine) m_machine->Stop();
}

bool SMAdapter::IsStarted() const { return m_machine && m_machine->IsRunning(); }

void SMAdapter::PostEvent(std::shared_ptr<const AnyEvent> event) {
    if (!event) return;
    // Checked here to keep the queue empty while stopped, and again when processed, since the
    // machine may stop in between.
    if (!m_accepting.load()) {
        LOG4CPLUS_DEBUG(GetSmLogger(), "Event " << event->GetName() << " dropped: the state machine is not running.");
        return;
    }
    // The handler holds the event until it runs and captures this, so the adapter must outlive
    // queued handlers.
    boost::asio::post(m_io, [this, event = std::move(event)]() mutable { ProcessEvent(std::move(event)); });
}

void SMAdapter::ProcessEvent(std::shared_ptr<const AnyEvent> event) {
    if (!event) return;
    if (!IsStarted()) {
        LOG4CPLUS_WARN(GetSmLogger(), "Event " << event->GetName() << " dropped: the state machine is not running.");
        return;
    }
    m_machine->ProcessEvent(std::make_shared<SMEvent>(std::move(event)));
    NotifyStatus();
}

void SMAdapter::NotifyStatus() {
    if (!m_status_listener) return;
    std::string status = GetStatus();
    if (status == m_notified_status) return;
    m_notified_status = status;
    m_status_listener(m_notified_status);
}

std::string SMAdapter::GetStatus() const { return m_machine ? m_machine->Status() : std::string(); }

std::string SMAdapter::GetState() const { return m_machine ? m_machine->ActiveState() : std::string(); }

void SMAdapter::RegisterRejectHandler(const std::string& eventName, RejectHandler handler) {
    std::lock_guard<std::mutex> lock(m_handlers_mutex);
    // A second registration for an event name replaces the first.
    m_reject_handlers[eventName] = std::move(handler);
}

void SMAdapter::RegisterTransitionCheck(const std::string& eventName, TransitionCheck check) {
    std::lock_guard<std::mutex> lock(m_handlers_mutex);
    m_transition_checks[eventName] = std::move(check);
}

bool SMAdapter::Admit(const AnyEvent& event) {
    TransitionCheck check;
    {
        std::lock_guard<std::mutex> lock(m_handlers_mutex);
        const auto it = m_transition_checks.find(event.GetName());
        // An event with no check is admitted. The check is copied and run outside the lock, so it
        // may register handlers itself without deadlock.
        if (it == m_transition_checks.end()) return true;
        check = it->second;
    }
    try {
        return check(event);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(GetSmLogger(), "Check of " << event.GetName() << " failed: " << e.what());
        // A check that throws refuses the transition.
        return false;
    }
}

void SMAdapter::Reject(const AnyEvent& event, const std::string& state) {
    RejectHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_handlers_mutex);
        const auto it = m_reject_handlers.find(event.GetName());
        if (it != m_reject_handlers.end()) handler = it->second;
    }
    if (!handler) {
        LOG4CPLUS_DEBUG(GetSmLogger(), "Event " << event.GetName() << " ignored in state " << state);
        return;
    }
    // A reject handler's failure (a request answered twice) must not stop the loop.
    try {
        handler(event, state);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(GetSmLogger(), "Reject handler of " << event.GetName() << " failed: " << e.what());
    }
}

}  // namespace kop
