#pragma once

#include "koprt/anyEvent.hpp"
#include "kop/tav/request.hpp"

#include <string>

namespace kop {

// An event that carries one command request. Derived names its event in
// NAME; copies and clones share the request's promise.
template <class Derived, class P>
class RequestEvent : public AnyEvent {
public:
    using RequestType = tav::Request<std::string, P>;

    RequestEvent() : AnyEvent(Derived::NAME) {}
    explicit RequestEvent(const RequestType& request) : AnyEvent(Derived::NAME), m_request(request) {}

    const RequestType& GetRequest() const { return m_request; }
    AnyEvent* Clone() const override { return new Derived(static_cast<const Derived&>(*this)); }

private:
    RequestType m_request;
};

}  // namespace kop
