#pragma once

#include "koprt/application.hpp"
#include "quor/app/dataContext.hpp"

#include <string>
#include <vector>

namespace quor::app {

// Environment variable that switches the framework console logger on at a
// level ("WARNING", "DEBUG1" ...) when an application is made.
inline constexpr const char* CONSOLE_LOG_ENV = "M1_CONSOLE_LOG";

// A local-supervisor application: configured from its command line and
// document, its chart named by "cfg/sm_scxml" and "cfg/sm_scxml_append".
class Application : public kop::Application {
public:
    Application(const std::string& modname, DataContext& data);
    ~Application() override;

    // Parses the command line (false after --help or --version), loads the
    // document named with -c, else the one named by "cfg/filename" when that
    // is not empty, applies the command-line options and configures logging.
    // A document that cannot be found or read throws kop::Exception.
    bool Config(int argc, char** argv) override;

    DataContext& GetDataContext() { return m_data; }

protected:
    std::string GetStateChart() override;
    std::vector<std::string> GetStateChartAppend() override;

private:
    DataContext& m_data;
};

}  // namespace quor::app
