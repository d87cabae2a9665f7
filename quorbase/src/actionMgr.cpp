/*
 * Gives the application's action manager an empty hook, so no actions are created for the
 * application's own events.
 */
#include "quor/app/actionMgr.hpp"

namespace quor::app {

void ActionMgr::CreateActionsForQuorEvents(kop::Application&, kop::DataContext&) {}

}  // namespace quor::app
