#pragma once

#include "quor/app/actionMgr.hpp"

namespace kop {
class Application;
}

namespace m1::fyrctr {

class DataContext;

// Gives the chart's action and activity names their code: the framework's
// standard, configuration and supervisor actions, the controller's own
// ActionsCtr (whose Enable replaces the standard one), the state reports of
// ActionsMon, and the seven activities, created idle.
class ActionMgr : public quor::app::ActionMgr {
public:
    explicit ActionMgr(DataContext& data);
    ~ActionMgr() override;

    // Both take the application as a quor::app::Application (std::bad_cast otherwise).
    void CreateActions(kop::Application& app) override;
    void CreateActivities(kop::Application& app) override;

private:
    DataContext& m_data;
};

}  // namespace m1::fyrctr
