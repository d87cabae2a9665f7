#pragma once

#include <string>

namespace stagr {

// What the engine matches transitions against: a name, nothing else.
class Event {
public:
    explicit Event(std::string name) : m_name(std::move(name)) {}
    virtual ~Event() = default;

    const std::string& getName() const { return m_name; }

private:
    std::string m_name;
};

}  // namespace stagr
