#pragma once

#include <memory>
#include <string>

namespace kop {

// An application event: the chart matches transitions against its name.
// Derived events add their data (usually one request) and override Clone.
class AnyEvent {
public:
    explicit AnyEvent(const std::string& name) : m_name(name) {}
    virtual ~AnyEvent() = default;

    const std::string& GetName() const { return m_name; }
    // A copy on the heap, owned by the caller.
    virtual AnyEvent* Clone() const { return new AnyEvent(*this); }

protected:
    AnyEvent(const AnyEvent&) = default;

private:
    std::string m_name;
};

}  // namespace kop
