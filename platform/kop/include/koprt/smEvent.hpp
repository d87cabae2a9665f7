#pragma once

#include "koprt/anyEvent.hpp"
#include "stagr/event.hpp"

#include <memory>

namespace kop {

// What the state machine sees of an application event: its name, and the
// event itself for the action that handles it.
class SMEvent : public stagr::Event {
public:
    explicit SMEvent(std::shared_ptr<const AnyEvent> event)
        : stagr::Event(event->GetName()), m_event(std::move(event)) {}

    const std::shared_ptr<const AnyEvent>& GetEv() const { return m_event; }

private:
    std::shared_ptr<const AnyEvent> m_event;
};

// The application event being handled in `context`, or null when there is
// none or it is not exactly of class E.
template <class E>
const E* GetCurrentEvent(const stagr::Context* context);

}  // namespace kop

#include "stagr/context.hpp"

#include <typeinfo>

template <class E>
const E* kop::GetCurrentEvent(const stagr::Context* context) {
    if (context == nullptr) return nullptr;
    const auto* sm = dynamic_cast<const SMEvent*>(context->getLastEvent());
    if (sm == nullptr || !sm->GetEv() || typeid(*sm->GetEv()) != typeid(E)) return nullptr;
    return static_cast<const E*>(sm->GetEv().get());
}
