#pragma once

#include <string>

namespace kop {

// Owner of the state a set of related actions shares; named "Group" in the
// actions' "Group.Name".
class ActionGroup {
public:
    explicit ActionGroup(const std::string& name) : m_name(name) {}
    virtual ~ActionGroup() = default;
    ActionGroup(const ActionGroup&) = delete;
    ActionGroup& operator=(const ActionGroup&) = delete;

    const std::string& GetName() const { return m_name; }

private:
    std::string m_name;
};

}  // namespace kop
