/*
 * Builds the estimator's chart actions and its one periodic activity for the framework's action
 * manager. CreateActions adds the standard, application and quor event actions, then hands one
 * ActionsEst group to the manager and binds five chart action names to its methods.
 * CreateActivities adds the ActivityEstimate thread, and both share the one DataContext held by
 * reference.
 */
#include "m1/fyrest/actionMgr.hpp"

#include "kop/logger.hpp"
#include "m1/fyrest/actionsEst.hpp"
#include "m1/fyrest/activityEstimate.hpp"
#include "m1/fyrest/dataContext.hpp"
#include "m1/fyrest/logger.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrest {

ActionMgr::ActionMgr(DataContext& data) : m_data(data) { M1_LOG_ENTRY(GetLogger()); }

ActionMgr::~ActionMgr() { M1_LOG_ENTRY(GetLogger()); }

void ActionMgr::CreateActions(kop::Application& app) {
    M1_LOG_ENTRY(GetLogger());
    // Throws std::bad_cast if the application is not a quor::app::Application, before any action
    // is created.
    auto& quorApp = dynamic_cast<quor::app::Application&>(app);
    CreateActionsForStdEvents(app, m_data);
    CreateActionsForAppEvents(app, m_data);
    CreateActionsForQuorEvents(quorApp, m_data);
    auto group = std::make_unique<ActionsEst>(quorApp, m_data);
    // The raw pointer is taken before the move, so the registered members still reach the group
    // after the manager takes ownership.
    ActionsEst* actions = group.get();
    AddActionGroup(std::move(group));
    RegisterAction("ActionsEst.QueryInstall", &ActionsEst::QueryInstall, actions);
    RegisterAction("ActionsEst.QueryCancel", &ActionsEst::QueryCancel, actions);
    RegisterAction("ActionsEst.QueryStatus", &ActionsEst::QueryStatus, actions);
    RegisterAction("ActionsEst.StatusReply", &ActionsEst::StatusReply, actions);
    RegisterAction("ActionsEst.StatusTimeout", &ActionsEst::StatusTimeout, actions);
}

void ActionMgr::CreateActivities(kop::Application& app) {
    M1_LOG_ENTRY(GetLogger());
    AddActivity(
        std::make_unique<ActivityEstimate>("ActivityEstimate", dynamic_cast<quor::app::Application&>(app), m_data));
}

}  // namespace m1::fyrest
