/*
 * Owns the program's actions, activities and action groups, each kept in a vector of unique_ptr
 * and found by its id or name through a linear search. Adding rejects a null item or a name
 * already present in that vector with kop::Exception. Lookups return raw pointers that stay owned
 * here, so they become invalid once DelAction erases the action or the manager is destroyed. The
 * destructor stops the activities first, then frees the activities before the actions and groups.
 */
#include "koprt/actionMgr.hpp"

#include "koprt/exception.hpp"
#include "koprt/frameworkLogger.hpp"

#include <log4cplus/loggingmacros.h>

#include <algorithm>

namespace kop {

namespace {

// Returns the first item whose name matches, or null; the vector keeps ownership.
template <class T, class GetName>
T* FindByName(const std::vector<std::unique_ptr<T>>& items, const std::string& name, GetName getName) {
    const auto it = std::find_if(items.begin(), items.end(), [&](const auto& p) { return getName(*p) == name; });
    return it == items.end() ? nullptr : it->get();
}

// Names stay unique within each vector, checked before the push; a rejected item is freed when
// `item` goes out of scope.
template <class T, class GetName>
void AddUnique(std::vector<std::unique_ptr<T>>& items, std::unique_ptr<T> item, const char* what, GetName getName) {
    if (!item) throw Exception(std::string("Cannot register a null ") + what);
    if (FindByName(items, getName(*item), getName) != nullptr) {
        throw Exception(std::string(what) + " " + getName(*item) + " is already registered");
    }
    items.push_back(std::move(item));
}

const auto ACTION_ID = [](const stagr::Action& a) -> const std::string& { return a.getId(); };
const auto ACTIVITY_ID = [](const stagr::Activity& a) -> const std::string& { return a.getId(); };
const auto GROUP_NAME = [](const ActionGroup& g) -> const std::string& { return g.GetName(); };

}  // namespace

ActionMgr::ActionMgr() = default;

// Activities are stopped while actions and groups still exist, and their failures are only logged,
// so destruction goes on.
ActionMgr::~ActionMgr() {
    StopActivities();
    m_activities.clear();
    m_actions.clear();
    m_groups.clear();
}

void ActionMgr::AddAction(std::unique_ptr<stagr::Action> action) {
    AddUnique(m_actions, std::move(action), "action", ACTION_ID);
}

void ActionMgr::AddActionGroup(std::unique_ptr<ActionGroup> group) {
    AddUnique(m_groups, std::move(group), "action group", GROUP_NAME);
}

void ActionMgr::AddActivity(std::unique_ptr<stagr::Activity> activity) {
    AddUnique(m_activities, std::move(activity), "activity", ACTIVITY_ID);
}

// Only actions can be removed; false when no action has that id.
bool ActionMgr::DelAction(const std::string& name) {
    const auto it = std::find_if(m_actions.begin(), m_actions.end(), [&](const auto& a) { return a->getId() == name; });
    if (it == m_actions.end()) return false;
    m_actions.erase(it);
    return true;
}

stagr::Action* ActionMgr::GetAction(const std::string& name) const { return FindByName(m_actions, name, ACTION_ID); }

stagr::Activity* ActionMgr::GetActivity(const std::string& name) const {
    return FindByName(m_activities, name, ACTIVITY_ID);
}

ActionGroup* ActionMgr::GetActionGroup(const std::string& name) const {
    return FindByName(m_groups, name, GROUP_NAME);
}

std::vector<std::string> ActionMgr::GetActionNames() const {
    std::vector<std::string> names;
    for (const auto& a : m_actions) names.push_back(a->getId());
    return names;
}

std::vector<std::string> ActionMgr::GetActivityNames() const {
    std::vector<std::string> names;
    for (const auto& a : m_activities) names.push_back(a->getId());
    return names;
}

// Stops in reverse order of registration, passing a null context; a std::exception from one stop
// is logged and the rest still stop.
void ActionMgr::StopActivities() {
    for (auto it = m_activities.rbegin(); it != m_activities.rend(); ++it) {
        try {
            (*it)->stop(nullptr);
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR(GetLogger(), "Stopping activity " << (*it)->getId() << " failed: " << e.what());
        }
    }
}

}  // namespace kop
