/*
 * Defines nine request events, one per M1Fyr command, each carrying that command's payload and a
 * NAME. The payload is a shared pointer to the command's info, a string, or nothing.
 * RegisterRejectHandlers gives every event the adapter's default reject handler. NAMES_DECLARED
 * declares all nine names with kop::EventNames as globals are initialised.
 */
#pragma once

#include "koprt/eventNames.hpp"
#include "quor/requestEvent.hpp"
#include "koprt/smAdapter.hpp"
#include "bex/telvar/m1Fyr.hpp"

#include <memory>
#include <string>

// The events that carry the "M1Fyr" commands into the state machine, one
// request each.
namespace FyrCtrEvents {

class LoadData final : public kop::RequestEvent<LoadData, std::shared_ptr<telvar::DataInfo>> {
public:
    // Each NAME is passed to EventNames::Declare below; the nine texts are all distinct.
    static constexpr const char* NAME = "FyrCtrEvents.LoadData";
    using RequestEvent::RequestEvent;
};

class SaveData final : public kop::RequestEvent<SaveData, std::shared_ptr<telvar::DataInfo>> {
public:
    static constexpr const char* NAME = "FyrCtrEvents.SaveData";
    using RequestEvent::RequestEvent;
};

class StartRec final : public kop::RequestEvent<StartRec, std::shared_ptr<telvar::StartRecInfo>> {
public:
    static constexpr const char* NAME = "FyrCtrEvents.StartRec";
    using RequestEvent::RequestEvent;
};

// The payload type is void, so this event carries nothing, matching the argument-less StopRec
// command.
class StopRec final : public kop::RequestEvent<StopRec, void> {
public:
    static constexpr const char* NAME = "FyrCtrEvents.StopRec";
    using RequestEvent::RequestEvent;
};

class StartMod final : public kop::RequestEvent<StartMod, std::shared_ptr<telvar::StartModInfo>> {
public:
    static constexpr const char* NAME = "FyrCtrEvents.StartMod";
    using RequestEvent::RequestEvent;
};

class StopMod final : public kop::RequestEvent<StopMod, std::shared_ptr<telvar::StopModInfo>> {
public:
    static constexpr const char* NAME = "FyrCtrEvents.StopMod";
    using RequestEvent::RequestEvent;
};

class SetFigRef final : public kop::RequestEvent<SetFigRef, std::shared_ptr<telvar::FigRef>> {
public:
    static constexpr const char* NAME = "FyrCtrEvents.SetFigRef";
    using RequestEvent::RequestEvent;
};

// Payload: the text of the command, passed on unchanged.
class ResetFigRef final : public kop::RequestEvent<ResetFigRef, std::string> {
public:
    static constexpr const char* NAME = "FyrCtrEvents.ResetFigRef";
    using RequestEvent::RequestEvent;
};

class SetFigOffset final : public kop::RequestEvent<SetFigOffset, std::shared_ptr<telvar::FigOffset>> {
public:
    static constexpr const char* NAME = "FyrCtrEvents.SetFigOffset";
    using RequestEvent::RequestEvent;
};

// Every command refused by the current state is answered "Request rejected
// in state <state>": all nine get the handler, so that no client is left
// with a broken promise.
inline void RegisterRejectHandlers(kop::SMAdapter& adapter) {
    adapter.RegisterDefaultRequestRejectHandler<LoadData>();
    adapter.RegisterDefaultRequestRejectHandler<SaveData>();
    adapter.RegisterDefaultRequestRejectHandler<StartRec>();
    adapter.RegisterDefaultRequestRejectHandler<StopRec>();
    adapter.RegisterDefaultRequestRejectHandler<StartMod>();
    adapter.RegisterDefaultRequestRejectHandler<StopMod>();
    adapter.RegisterDefaultRequestRejectHandler<SetFigRef>();
    adapter.RegisterDefaultRequestRejectHandler<ResetFigRef>();
    adapter.RegisterDefaultRequestRejectHandler<SetFigOffset>();
}

// Being inline, this one variable is shared by every file that includes the header, so Declare
// runs once for the program. Its bool value only gives the call a place to happen.
inline const bool NAMES_DECLARED =
    kop::EventNames::Declare({LoadData::NAME, SaveData::NAME, StartRec::NAME, StopRec::NAME, StartMod::NAME,
                              StopMod::NAME, SetFigRef::NAME, ResetFigRef::NAME, SetFigOffset::NAME});

}  // namespace FyrCtrEvents
