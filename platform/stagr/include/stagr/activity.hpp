#pragma once

#include <string>

namespace stagr {

class Context;

// Something the chart starts on entering a state and stops on leaving it.
class Activity {
public:
    explicit Activity(const std::string& id) : m_id(id) {}
    virtual ~Activity() = default;
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;

    virtual void start(Context* context) = 0;
    virtual void stop(Context* context) = 0;

    const std::string& getId() const { return m_id; }

private:
    std::string m_id;
};

}  // namespace stagr
