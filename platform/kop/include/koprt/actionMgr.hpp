#pragma once

#include "koprt/actionCallback.hpp"
#include "koprt/actionGroup.hpp"
#include "stagr/activity.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kop {

class Application;

// Registry of the actions, action groups and activities a chart refers to by
// name; it owns what it is given for its whole life. Activities are destroyed
// before the groups and actions, since their threads may use them.
class ActionMgr {
public:
    ActionMgr();
    virtual ~ActionMgr();
    ActionMgr(const ActionMgr&) = delete;
    ActionMgr& operator=(const ActionMgr&) = delete;

    // Called once each by the application when it is initialised with this manager.
    virtual void CreateActions(Application& app) = 0;
    virtual void CreateActivities(Application& app) = 0;

    // Throw kop::Exception for a null pointer or a name already registered.
    void AddAction(std::unique_ptr<stagr::Action> action);
    void AddActionGroup(std::unique_ptr<ActionGroup> group);
    void AddActivity(std::unique_ptr<stagr::Activity> activity);
    // Removes an action; false when there is none of that name.
    bool DelAction(const std::string& name);

    template <class T>
    void RegisterAction(const std::string& name, void (T::*method)(stagr::Context*), T* object) {
        AddAction(std::make_unique<ActionCallback>(
            name, [method, object](stagr::Context* context) { (object->*method)(context); }));
    }

    // Null when not registered.
    stagr::Action* GetAction(const std::string& name) const;
    stagr::Activity* GetActivity(const std::string& name) const;
    ActionGroup* GetActionGroup(const std::string& name) const;
    // Names in registration order.
    std::vector<std::string> GetActionNames() const;
    std::vector<std::string> GetActivityNames() const;
    // Stops every activity; used before the application tears down.
    void StopActivities();

private:
    std::vector<std::unique_ptr<ActionGroup>> m_groups;
    std::vector<std::unique_ptr<stagr::Action>> m_actions;
    std::vector<std::unique_ptr<stagr::Activity>> m_activities;
};

}  // namespace kop
