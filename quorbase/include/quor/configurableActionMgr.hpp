#pragma once

#include "koprt/actionMgr.hpp"

namespace kop {

class DataContext;

// Action manager with the framework's standard and configuration command actions.
class ConfigurableActionMgr : public ActionMgr {
public:
    // "ActionsStd.Init" ... "ActionsStd.SetLogLevel", the default reject
    // handler for every standard command event, and the chart check that
    // Exit can be reached from every state.
    void CreateActionsForStdEvents(Application& app, DataContext& data);
    // "ActionsApp.GetConfig", "ActionsApp.SetConfig", with their reject handlers.
    void CreateActionsForAppEvents(Application& app, DataContext& data);
};

}  // namespace kop
