#pragma once

#include "koprt/application.hpp"
#include "koprt/dataContext.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace kop::testing {

// An application without configuration or chart of its own, for tests and
// benchmarks of activities that post events to it: start its state machine
// with a chart of the test's own (GetSMAdapter().Start) when the events matter.
class BareDataContext : public DataContext {
public:
    void ReloadConfig() override {}
    Config& GetConfig() override { throw std::logic_error("no configuration"); }
    void UpdateDb() override {}
};

class BareApplication : public Application {
public:
    using Application::Application;
    bool Config(int, char**) override { return true; }

protected:
    std::string GetStateChart() override { return {}; }
    std::vector<std::string> GetStateChartAppend() override { return {}; }
};

}  // namespace kop::testing
