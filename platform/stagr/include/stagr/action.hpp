#pragma once

#include <string>

namespace stagr {

class Context;

// Executable content of the chart, referred to by its "Group.Name".
class Action {
public:
    explicit Action(const std::string& id) : m_id(id) {}
    virtual ~Action() = default;
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    virtual void execute(Context* context) = 0;

    const std::string& getId() const { return m_id; }

private:
    std::string m_id;
};

}  // namespace stagr
