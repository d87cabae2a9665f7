#pragma once

#include "quor/app/actionMgr.hpp"

namespace m1::fyrest {

class DataContext;

// Creates the estimator's actions (standard, configuration and status query)
// and its activity.
class ActionMgr : public quor::app::ActionMgr {
public:
    explicit ActionMgr(DataContext& data);
    ~ActionMgr() override;

    void CreateActions(kop::Application& app) override;
    void CreateActivities(kop::Application& app) override;

private:
    DataContext& m_data;
};

}  // namespace m1::fyrest
