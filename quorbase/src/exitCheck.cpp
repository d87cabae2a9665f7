#include "quor/exitCheck.hpp"

#include "quor/eventsStd.hpp"
#include "stagr/chart.hpp"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace kop {

namespace {

constexpr const char* EXIT_ACTION = "ActionsStd.Exit";

bool RunsExit(const stagr::Transition& transition) {
    return std::any_of(transition.actions.begin(), transition.actions.end(),
                       [](const stagr::NamedRef& action) { return action.name == EXIT_ACTION; });
}

// The event names that the transitions met so far take, innermost state
// first and in document order, as the state machine looks for them: "X"
// and "X.*" take X and every name under it, "*" every name.
class TakenNames {
public:
    // Whether the descriptor names an event that no transition met so far takes.
    bool LeavesSome(const std::string& descriptor) const {
        if (m_all) return false;
        if (descriptor == "*") return true;
        const std::string root = Root(descriptor);
        for (std::size_t dot = root.find('.');; dot = root.find('.', dot + 1)) {
            if (m_taken.count(root.substr(0, dot)) != 0) return false;
            if (dot == std::string::npos) return true;
        }
    }

    void Add(const std::string& descriptor) {
        if (descriptor == "*") {
            m_all = true;
        } else {
            m_taken.insert(Root(descriptor));
        }
    }

private:
    static std::string Root(const std::string& descriptor) {
        const bool wildcard = descriptor.size() >= 2 && descriptor.compare(descriptor.size() - 2, 2, ".*") == 0;
        return wildcard ? descriptor.substr(0, descriptor.size() - 2) : descriptor;
    }

    std::set<std::string> m_taken;
    bool m_all = false;
};

}  // namespace

void CheckExitReachable(const stagr::Chart& chart) {
    const std::vector<stagr::State>& states = chart.States();
    const std::size_t count = states.size();
    // The atomic states the chart can be in, from its start; a transition
    // that runs Exit ends the program rather than leading anywhere.
    std::vector<int> reached{chart.EnteredLeaf(0)};
    std::vector<bool> seen(count, false);
    seen[static_cast<std::size_t>(reached.front())] = true;
    std::vector<std::vector<int>> sources(count);  // leaves with a transition into each leaf
    std::vector<int> exits;
    for (std::size_t k = 0; k < reached.size(); ++k) {
        const int leaf = reached[k];
        const stagr::Chart::Choice exit = chart.Select(leaf, EventsStd::Exit::NAME);
        if (exit.state >= 0 && RunsExit(states[static_cast<std::size_t>(exit.state)].transitions[exit.transition])) {
            exits.push_back(leaf);
        }
        TakenNames taken;
        for (int s = leaf; s > 0; s = states[static_cast<std::size_t>(s)].parent) {
            for (const stagr::Transition& t : states[static_cast<std::size_t>(s)].transitions) {
                const bool takeable = std::any_of(t.events.begin(), t.events.end(),
                                                  [&taken](const std::string& d) { return taken.LeavesSome(d); });
                for (const std::string& descriptor : t.events) taken.Add(descriptor);
                if (!takeable || t.target_index < 0 || RunsExit(t)) continue;
                const int next = chart.EnteredLeaf(t.target_index);
                sources[static_cast<std::size_t>(next)].push_back(leaf);
                if (!seen[static_cast<std::size_t>(next)]) {
                    seen[static_cast<std::size_t>(next)] = true;
                    reached.push_back(next);
                }
            }
        }
    }
    // Backwards from the states that exit: every state that leads to one.
    std::vector<bool> leads(count, false);
    for (const int leaf : exits) leads[static_cast<std::size_t>(leaf)] = true;
    for (std::size_t k = 0; k < exits.size(); ++k) {
        for (const int source : sources[static_cast<std::size_t>(exits[k])]) {
            if (leads[static_cast<std::size_t>(source)]) continue;
            leads[static_cast<std::size_t>(source)] = true;
            exits.push_back(source);
        }
    }
    for (const int leaf : reached) {
        if (leads[static_cast<std::size_t>(leaf)]) continue;
        const stagr::State& state = states[static_cast<std::size_t>(leaf)];
        throw stagr::ChartError(state.where.Describe() + ": from state \"" + state.id + "\" nothing leads to " +
                                EventsStd::Exit::NAME + " with " + EXIT_ACTION + ": only a kill would end the program");
    }
}

}  // namespace kop
