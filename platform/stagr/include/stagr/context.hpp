#pragma once

#include "stagr/event.hpp"

namespace stagr {

// Handed to actions and activities: the event being processed, if any.
class Context {
public:
    Context() = default;
    virtual ~Context() = default;

    // Null outside event processing (entry actions of the initial
    // configuration run without an event).
    const Event* getLastEvent() const { return m_last_event; }
    void setLastEvent(const Event* event) { m_last_event = event; }

private:
    const Event* m_last_event = nullptr;
};

}  // namespace stagr
