#include "quor/app/application.hpp"

#include "bexServices.hpp"

#include "tavbase/exceptionBuilder.hpp"
#include "koprt/frameworkLogger.hpp"
#include "koprt/helper.hpp"

#include <log4cplus/loggingmacros.h>

#include <sstream>

namespace quor::app {

namespace {

std::string FindChart(const std::string& name) {
    const std::string path = kop::Helper::FindFile(name);
    if (path.empty()) KOP_THROW("State chart <" + name + "> not found");
    return path;
}

}  // namespace

Application::Application(const std::string& modname, DataContext& data) : kop::Application(modname, data), m_data(data) {
    kop::InstallMiddlewareHook();
}

Application::~Application() = default;

bool Application::Config(int argc, char** argv) {
    quor::app::Config& config = m_data.GetConfig();
    if (!config.ParseOptions(argc, argv)) return false;
    std::string file = config.GetCmdLineConfigFile();
    if (file.empty()) file = config.GetParam<std::string>("cfg/filename");
    if (!file.empty()) {
        const std::string path = kop::Helper::FindFile(file);
        if (path.empty()) KOP_THROW("Configuration document <" + file + "> not found");
        config.LoadConfig(path);
        // A reload reads the same document again.
        config.SetParam<std::string>("cfg/filename", path);
    }
    config.ApplyCmdLineOptions();
    config.ConfigureLogging(config.GetParam<std::string>("cfg/log_properties"));
    LOG4CPLUS_DEBUG(kop::GetLogger(), "Application " << GetModName() << " configured from <" << file << ">");
    return true;
}

std::string Application::GetStateChart() { return FindChart(m_data.GetConfig().GetParam<std::string>("cfg/sm_scxml")); }

std::vector<std::string> Application::GetStateChartAppend() {
    std::vector<std::string> paths;
    std::istringstream names(m_data.GetConfig().GetParam<std::string>("cfg/sm_scxml_append"));
    for (std::string name; names >> name;) paths.push_back(FindChart(name));
    return paths;
}

}  // namespace quor::app
