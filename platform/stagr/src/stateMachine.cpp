/*
 * Runs a hierarchical state chart. The constructor resolves every action and activity name of the
 * Chart to a registered object once, so running never looks names up. m_active holds the path of
 * active state indices from the root, index 0, down to the leaf. ProcessEvent queues events and,
 * unless a run is already in progress or the machine has not started, drains the queue through
 * Handle, which asks the chart for a transition, exits states up to the transition's domain, runs
 * its actions and enters the target through EnterPath. UpdateStatus republishes the colon-joined
 * path under a mutex after each step.
 */
#include "stagr/stateMachine.hpp"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <exception>

namespace stagr {

namespace {

// Function-local static, so the logger is looked up once, on first use.
log4cplus::Logger& SmLogger() {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance("kop.sm");
    return logger;
}

}  // namespace

// Mirrors the chart index for index: states[i] holds the resolved objects of States()[i], and its
// transitions[j] those of that state's transition j, so Run can pair a pointer with the NamedRef
// at the same position when logging.
struct StateMachine::Resolved {
    struct PerTransition {
        std::vector<Action*> actions;
    };
    struct PerState {
        std::vector<Action*> on_entry;
        std::vector<Action*> on_exit;
        std::vector<Activity*> activities;
        std::vector<PerTransition> transitions;
    };
    std::vector<PerState> states;
};

StateMachine::StateMachine(Chart chart, const ActionLookup& actions, const ActivityLookup& activities)
    : m_chart(std::move(chart)), m_resolved(std::make_unique<Resolved>()) {
    // A missing lookup function counts as nothing registered; any unresolved name throws
    // ChartError with the reference's location, so construction fails before the machine can run.
    auto action = [&](const NamedRef& ref) {
        Action* a = actions ? actions(ref.name) : nullptr;
        if (a == nullptr) throw ChartError(ref.where.Describe() + ": action \"" + ref.name + "\" is not registered");
        return a;
    };
    auto activity = [&](const NamedRef& ref) {
        Activity* a = activities ? activities(ref.name) : nullptr;
        if (a == nullptr) throw ChartError(ref.where.Describe() + ": activity \"" + ref.name + "\" is not registered");
        return a;
    };
    for (const State& s : m_chart.States()) {
        Resolved::PerState r;
        for (const NamedRef& ref : s.on_entry) r.on_entry.push_back(action(ref));
        for (const NamedRef& ref : s.on_exit) r.on_exit.push_back(action(ref));
        for (const NamedRef& ref : s.activities) r.activities.push_back(activity(ref));
        for (const Transition& t : s.transitions) {
            Resolved::PerTransition rt;
            for (const NamedRef& ref : t.actions) rt.actions.push_back(action(ref));
            r.transitions.push_back(std::move(rt));
        }
        m_resolved->states.push_back(std::move(r));
    }
}

StateMachine::~StateMachine() = default;

void StateMachine::Start() {
    if (IsRunning()) return;
    m_context.setLastEvent(nullptr);
    // m_busy makes events raised by entry actions queue instead of running mid-entry; the root's
    // initial child is entered with its whole chain of initial descendants, and events queued
    // before or during startup are then handed to ProcessEvent.
    m_busy = true;
    m_active.push_back(0);
    EnterPath(0, m_chart.States()[0].initial_index);
    m_busy = false;
    UpdateStatus();
    while (!m_queue.empty() && !m_busy) {
        auto next = std::move(m_queue.front());
        m_queue.pop_front();
        ProcessEvent(std::move(next));
    }
}

void StateMachine::Stop() {
    // The last event is cleared so exit actions see none; states are exited innermost first,
    // popping the root as well, whose Exit does nothing. Pending events are dropped.
    m_context.setLastEvent(nullptr);
    while (!m_active.empty()) {
        Exit(m_active.back());
        m_active.pop_back();
    }
    m_queue.clear();
    UpdateStatus();
}

void StateMachine::ProcessEvent(std::shared_ptr<const Event> event) {
    if (!event) return;
    m_queue.push_back(std::move(event));
    // A call from inside an action (m_busy) or before Start only leaves the event queued; the
    // outer loop, or Start, runs it after the current event has finished, so one transition never
    // interleaves with another.
    if (m_busy || !IsRunning()) return;
    m_busy = true;
    while (!m_queue.empty()) {
        const std::shared_ptr<const Event> current = std::move(m_queue.front());
        m_queue.pop_front();
        // Actions reach the current event through the context only while it is being handled.
        m_context.setLastEvent(current.get());
        Handle(*current);
        m_context.setLastEvent(nullptr);
        UpdateStatus();
    }
    m_busy = false;
}

void StateMachine::Handle(const Event& event) {
    const std::vector<State>& states = m_chart.States();
    LOG4CPLUS_DEBUG(SmLogger(), "Event " << event.getName() << " in state " << ActiveState());
    // Select starts from the leaf; choice.state is the state that owns the chosen transition,
    // which may be an ancestor of the leaf, and is negative when nothing accepts the event.
    const Chart::Choice choice = m_chart.Select(m_active.back(), event.getName());
    if (choice.state < 0) {
        const std::string leaf = ActiveState();
        LOG4CPLUS_DEBUG(SmLogger(), "Event " << event.getName() << " not accepted in state " << leaf);
        if (m_unhandled) m_unhandled(event, leaf);
        return;
    }
    // The check is consulted only for events a transition would take, and a refusal leaves the
    // chart untouched.
    if (m_transition_check && !m_transition_check(event)) {
        LOG4CPLUS_DEBUG(SmLogger(), "Event " << event.getName() << " refused by its check in state " << ActiveState());
        return;
    }
    const int source = choice.state;
    const Transition& t = states[source].transitions[choice.transition];
    const std::vector<Action*>& actions = m_resolved->states[source].transitions[choice.transition].actions;
    // A targetless transition runs its actions without any exit or entry.
    if (t.target_index < 0) {
        Run(actions, t.actions);
        return;
    }
    // Domain: the innermost state that stays active; an internal
    // transition to a descendant keeps its source.
    auto isInside = [&](int s, int ancestor) {
        for (int p = states[s].parent; p >= 0; p = states[p].parent)
            if (p == ancestor) return true;
        return false;
    };
    // Example: Operational (inside On) going to Ready (inside Off) starts at On, which does not
    // contain Ready, and climbs to the root 0, so Operational and On both exit; a self-transition
    // on Operational stops at On, so Operational alone exits and re-enters.
    int domain = states[source].parent;
    if (t.internal && isInside(t.target_index, source)) {
        domain = source;
    } else {
        while (domain > 0 && !isInside(t.target_index, domain)) domain = states[domain].parent;
    }
    // Innermost states exit first, then the transition's actions run, then entry proceeds
    // outermost first.
    while (m_active.back() != domain) {
        Exit(m_active.back());
        m_active.pop_back();
    }
    Run(actions, t.actions);
    EnterPath(domain, t.target_index);
}

// from must be an ancestor of to; the states strictly below from, down to and including to, are
// entered outermost first, then the initial chain below to, recursively, until a state without an
// initial child is reached.
void StateMachine::EnterPath(int from, int to) {
    const std::vector<State>& states = m_chart.States();
    std::vector<int> path;
    for (int s = to; s != from; s = states[s].parent) path.push_back(s);
    for (auto p = path.rbegin(); p != path.rend(); ++p) {
        m_active.push_back(*p);
        EnterOne(*p);
    }
    if (states[to].initial_index >= 0) EnterPath(to, states[to].initial_index);
}

void StateMachine::EnterOne(int state) {
    const std::vector<State>& states = m_chart.States();
    LOG4CPLUS_DEBUG(SmLogger(), "Entering state " << states[state].id);
    Run(m_resolved->states[state].on_entry, states[state].on_entry);
    // Activities start after the entry actions, in chart order; a failing start is logged and the
    // remaining ones still start.
    for (Activity* a : m_resolved->states[state].activities) {
        try {
            a->start(&m_context);
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR(SmLogger(), "Activity " << a->getId() << " failed to start: " << e.what());
        }
    }
}

void StateMachine::Exit(int state) {
    // Exiting the root index 0 does nothing, so Stop can pop it like any other entry.
    if (state == 0) return;
    const std::vector<State>& states = m_chart.States();
    LOG4CPLUS_DEBUG(SmLogger(), "Leaving state " << states[state].id);
    Run(m_resolved->states[state].on_exit, states[state].on_exit);
    const std::vector<Activity*>& activities = m_resolved->states[state].activities;
    // Exit actions run first, then activities stop in the reverse of their start order.
    for (auto it = activities.rbegin(); it != activities.rend(); ++it) {
        try {
            (*it)->stop(&m_context);
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR(SmLogger(), "Activity " << (*it)->getId() << " failed to stop: " << e.what());
        }
    }
}

// actions and refs come from the same NamedRef list, so refs[i] names actions[i] in the log.
void StateMachine::Run(const std::vector<Action*>& actions, const std::vector<NamedRef>& refs) {
    for (std::size_t i = 0; i < actions.size(); ++i) {
        // A failed action must not leave the chart half-way between states:
        // the failure is logged and the transition completes.
        try {
            actions[i]->execute(&m_context);
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR(SmLogger(), "Action " << refs[i].name << " failed: " << e.what());
        } catch (...) {
            LOG4CPLUS_ERROR(SmLogger(), "Action " << refs[i].name << " failed with an unknown exception");
        }
    }
}

void StateMachine::UpdateStatus() {
    const std::vector<State>& states = m_chart.States();
    std::string status;
    // Example: m_active {0, On, Operational} gives status "On:Operational" and leaf "Operational";
    // after Stop, both are empty.
    for (int s : m_active) {
        if (s == 0) continue;
        if (!status.empty()) status += ':';
        status += states[s].id;
    }
    // The lock covers only the published strings, which Status and ActiveState copy out under it.
    std::lock_guard<std::mutex> lock(m_status_mutex);
    m_status = status;
    m_leaf = m_active.empty() ? std::string() : states[m_active.back()].id;
}

std::string StateMachine::Status() const {
    std::lock_guard<std::mutex> lock(m_status_mutex);
    return m_status;
}

std::string StateMachine::ActiveState() const {
    std::lock_guard<std::mutex> lock(m_status_mutex);
    return m_leaf;
}

bool StateMachine::IsActive(const std::string& id) const {
    // An unknown id gives false; otherwise it is a linear search of the active path.
    const int index = m_chart.Find(id);
    return index >= 0 && std::find(m_active.begin(), m_active.end(), index) != m_active.end();
}

}  // namespace stagr
