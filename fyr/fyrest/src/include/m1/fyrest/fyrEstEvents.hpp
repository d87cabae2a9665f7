#pragma once

#include "koprt/anyEvent.hpp"
#include "koprt/eventNames.hpp"

// Events of the status query: the query timer's, and one reply and one
// time-out event per peer (index 0 Halvix, 1 Ormtesk, 2 Quennal). The reply
// itself stays with the peer's requestor.
namespace FyrEstEvents {

template <class Self>
class Event : public kop::AnyEvent {
public:
    Event() : kop::AnyEvent(Self::NAME) {}
    kop::AnyEvent* Clone() const override { return new Self(); }
};

class QueryStatus final : public Event<QueryStatus> {
public:
    static constexpr const char* NAME = "FyrEstEvents.QueryStatus";
};
class StatusReply0 final : public Event<StatusReply0> {
public:
    static constexpr const char* NAME = "FyrEstEvents.StatusReply0";
};
class StatusReply1 final : public Event<StatusReply1> {
public:
    static constexpr const char* NAME = "FyrEstEvents.StatusReply1";
};
class StatusReply2 final : public Event<StatusReply2> {
public:
    static constexpr const char* NAME = "FyrEstEvents.StatusReply2";
};
class StatusTimeout0 final : public Event<StatusTimeout0> {
public:
    static constexpr const char* NAME = "FyrEstEvents.StatusTimeout0";
};
class StatusTimeout1 final : public Event<StatusTimeout1> {
public:
    static constexpr const char* NAME = "FyrEstEvents.StatusTimeout1";
};
class StatusTimeout2 final : public Event<StatusTimeout2> {
public:
    static constexpr const char* NAME = "FyrEstEvents.StatusTimeout2";
};

inline const bool NAMES_DECLARED =
    kop::EventNames::Declare({QueryStatus::NAME, StatusReply0::NAME, StatusReply1::NAME, StatusReply2::NAME,
                              StatusTimeout0::NAME, StatusTimeout1::NAME, StatusTimeout2::NAME});

}  // namespace FyrEstEvents
