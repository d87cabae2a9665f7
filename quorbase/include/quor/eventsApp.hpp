#pragma once

#include "koprt/eventNames.hpp"
#include "quor/requestEvent.hpp"

#include <string>

// Application events: the error an activity reports, and the configuration commands.
namespace EventsApp {

// Posted by an activity whose loop ended on an error.
class Error final : public kop::AnyEvent {
public:
    static constexpr const char* NAME = "EventsApp.Error";
    Error() : kop::AnyEvent(NAME) {}
    kop::AnyEvent* Clone() const override { return new Error(*this); }
};

// Payload: a configuration key ("cfg/edc/period_msec").
class GetConfig final : public kop::RequestEvent<GetConfig, std::string> {
public:
    static constexpr const char* NAME = "EventsApp.GetConfig";
    using kop::RequestEvent<GetConfig, std::string>::RequestEvent;
};

// Payload: "key=value".
class SetConfig final : public kop::RequestEvent<SetConfig, std::string> {
public:
    static constexpr const char* NAME = "EventsApp.SetConfig";
    using kop::RequestEvent<SetConfig, std::string>::RequestEvent;
};

inline const bool NAMES_DECLARED = kop::EventNames::Declare({Error::NAME, GetConfig::NAME, SetConfig::NAME});

}  // namespace EventsApp
