#pragma once

#include "koprt/eventNames.hpp"
#include "quor/requestEvent.hpp"

#include <string>

namespace kop {

// Payload of SetLogLevel: a log4cplus level name and a logger name (empty: the root logger).
struct LogInfo {
    std::string level;
    std::string logger;
};

}  // namespace kop

// The standard commands every application serves, as state-machine events.
namespace EventsStd {

#define KOP_STD_EVENT(Class, Payload)                                           \
    class Class final : public kop::RequestEvent<Class, Payload> {              \
    public:                                                                     \
        static constexpr const char* NAME = "EventsStd." #Class;                \
        using kop::RequestEvent<Class, Payload>::RequestEvent;                  \
    }

KOP_STD_EVENT(Init, void);
KOP_STD_EVENT(Stop, void);
KOP_STD_EVENT(Reset, void);
KOP_STD_EVENT(Enable, void);
KOP_STD_EVENT(Disable, void);
KOP_STD_EVENT(GetState, void);
KOP_STD_EVENT(GetStatus, void);
KOP_STD_EVENT(GetVersion, void);
KOP_STD_EVENT(Exit, void);
KOP_STD_EVENT(SetLogLevel, kop::LogInfo);

#undef KOP_STD_EVENT

inline const bool NAMES_DECLARED =
    kop::EventNames::Declare({Init::NAME, Stop::NAME, Reset::NAME, Enable::NAME, Disable::NAME, GetState::NAME,
                              GetStatus::NAME, GetVersion::NAME, Exit::NAME, SetLogLevel::NAME});

}  // namespace EventsStd
