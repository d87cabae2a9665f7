#pragma once

#include "stagr/action.hpp"
#include "stagr/activity.hpp"
#include "stagr/chart.hpp"
#include "stagr/context.hpp"
#include "stagr/event.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace stagr {

// Runs a chart: one active state per level, events handled one at a time.
// Not thread-safe except Status and ActiveState, which any thread may read;
// the owner feeds it events from one thread.
class StateMachine {
public:
    using ActionLookup = std::function<Action*(const std::string&)>;
    using ActivityLookup = std::function<Activity*(const std::string&)>;
    // Called with an event that no active state accepts and the innermost active state's id.
    using UnhandledHandler = std::function<void(const Event&, const std::string&)>;
    // Called with an event that a transition is about to take, before any
    // state is left; false drops the event, the chart staying as it was.
    using TransitionCheck = std::function<bool(const Event&)>;

    // Resolves every action and activity the chart names; throws ChartError
    // naming the first that the lookups do not know, and where it stands.
    StateMachine(Chart chart, const ActionLookup& actions, const ActivityLookup& activities);
    ~StateMachine();
    StateMachine(const StateMachine&) = delete;
    StateMachine& operator=(const StateMachine&) = delete;

    void SetUnhandledHandler(UnhandledHandler handler) { m_unhandled = std::move(handler); }
    void SetTransitionCheck(TransitionCheck check) { m_transition_check = std::move(check); }

    // Enters the initial configuration.
    void Start();
    // Leaves every active state, innermost first: exit actions run, activities stop.
    void Stop();
    bool IsRunning() const { return !m_active.empty(); }

    // Takes the first transition, innermost state first and in document order,
    // whose event descriptor matches. An event raised while one is being
    // handled (from an action) is handled right after it.
    void ProcessEvent(std::shared_ptr<const Event> event);

    // Ids of the active states from the outermost in, joined by ':'.
    std::string Status() const;
    // Id of the innermost active state.
    std::string ActiveState() const;
    bool IsActive(const std::string& id) const;

    Context& GetContext() { return m_context; }

private:
    struct Resolved;

    void Handle(const Event& event);
    // Enters the states below `from` down to `to`, then `to`'s initial states.
    void EnterPath(int from, int to);
    void EnterOne(int state);
    void Exit(int state);
    void Run(const std::vector<Action*>& actions, const std::vector<NamedRef>& refs);
    void UpdateStatus();

    Chart m_chart;
    std::unique_ptr<Resolved> m_resolved;
    std::vector<int> m_active;  // root first
    Context m_context;
    UnhandledHandler m_unhandled;
    TransitionCheck m_transition_check;
    std::deque<std::shared_ptr<const Event>> m_queue;
    bool m_busy = false;
    mutable std::mutex m_status_mutex;
    std::string m_status;
    std::string m_leaf;
};

}  // namespace stagr
