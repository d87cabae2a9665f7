#pragma once

#include "m1/fyrctr/shared/dataContext.hpp"
#include "quor/app/actionGroup.hpp"
#include "quor/app/application.hpp"
#include "bex/telvar/m1Fyr.hpp"
#include "koprt/anyEvent.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace stagr {
class Context;
}

namespace m1::fyrctr {

// The controller's state-machine actions behind the "M1Fyr" commands, run on
// the main event-loop thread. Each command action answers its request once:
// "OK", or an error carrying the action's prefix and the cause; a refused
// command changes nothing.
class ActionsCtr : public quor::app::ActionGroup {
public:
    static constexpr const char* NAME = "ActionsCtr";

    ActionsCtr(quor::app::Application& app, DataContext& data);
    ~ActionsCtr() override;

    virtual void Initialize();
    virtual void Configure(const std::vector<std::string>& args);

    // "ActionsCtr.<Name>" actions.
    void LoadData(stagr::Context* context);
    void SaveData(stagr::Context* context);
    void StartRec(stagr::Context* context);
    void StopRec(stagr::Context* context);
    void StartMod(stagr::Context* context);
    void StopMod(stagr::Context* context);
    void StopModRec(stagr::Context* context);
    void SetFigRef(stagr::Context* context);
    void ResetFigRef(stagr::Context* context);
    void SetFigOffset(stagr::Context* context);
    // Registered as "ActionsStd.Enable" in place of the framework's own.
    void Enable(stagr::Context* context);
    // Registered as the check of Enable's transition: the configured matrix
    // files can be used and the last Init succeeded. Otherwise answers
    // "Enable refused: <why>" and returns false, and the chart stays where it is.
    bool AdmitEnable(const kop::AnyEvent& event);

    // Starts the seven loop recorders, then sets the recording flags.
    void StartRec(bool loopback, int decimation);
    // Stops the seven loop recorders, then clears the recording flags.
    void StopRec();

    // "rec-<id>.fits", or "<name>-<id>.fits"; the name may carry a directory.
    static std::string GetRecFilename(const std::string& id, const std::string& name);
    // The same with "mod-".
    static std::string GetModFilename(const std::string& id, const std::string& name);

    // Expands an index/value list for n positions into `out`: a lone index -1
    // sets all n, else each index 0..n-1 its own (the last one wins). Throws
    // kop::Exception on any other index, leaving `out` unchanged.
    void CopyOffsetValues(const telvar::IndexValues& values, int n, std::map<int, float>& out);

    const std::map<int, float>& GetRefModes() const { return m_ref_modes; }

private:
    quor::app::Application& m_app;
    DataContext& m_data;
    std::map<int, float> m_ref_modes;  // accumulated by SetFigRef, emptied by Enable
};

}  // namespace m1::fyrctr
