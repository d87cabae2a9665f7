#pragma once

#include "quor/configurableActionMgr.hpp"

namespace quor::app {

// Action manager of the local-supervisor applications.
class ActionMgr : public kop::ConfigurableActionMgr {
public:
    // The supervisor base's own actions; the base chart needs none beyond the
    // standard and configuration ones, so there are none yet.
    void CreateActionsForQuorEvents(kop::Application& app, kop::DataContext& data);
};

}  // namespace quor::app
