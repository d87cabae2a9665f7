/*
 * Sets up the framework application for quor programs. Construction installs the middleware hook
 * and turns on the console logger when the environment asks for it. Config parses the command
 * line, loads the configuration document named by -c or by "cfg/filename", and then configures
 * logging. GetStateChart and GetStateChartAppend turn chart names from the configuration into
 * paths found on disk.
 */
#include "quor/app/application.hpp"

#include "bexServices.hpp"

#include "tavbase/exceptionBuilder.hpp"
#include "koprt/frameworkLogger.hpp"
#include "koprt/helper.hpp"
#include "kop/logger.hpp"

#include <log4cplus/loggingmacros.h>

#include <cstdlib>
#include <sstream>

namespace quor::app {

namespace {

std::string FindChart(const std::string& name) {
    const std::string path = kop::Helper::FindFile(name);
    // An empty path from FindFile means the file was not found.
    if (path.empty()) KOP_THROW("State chart <" + name + "> not found");
    return path;
}

// The framework console logger prints nothing unless the environment
// variable names its level: CONSOLE_LOG_ENV=DEBUG prints its lines of that
// level and more severe ones on standard output.
void EnableConsoleLogFromEnvironment(const std::string& modname) {
    const char* value = std::getenv(CONSOLE_LOG_ENV);
    // An unset or empty variable leaves the console logger as it was, with no warning.
    if (value == nullptr || *value == '\0') return;
    // The value must equal one level's name exactly, case included; for example "DEBUG" matches
    // but "debug" does not.
    for (int level = kop::ERROR; level <= kop::TRACE; ++level) {
        if (kop::Logger::LevelToString(static_cast<kop::LogLevel>(level)) != value) continue;
        kop::Logger::ModuleName() = modname;
        kop::Logger::ReportingLevel() = level;
        kop::Logger::EnableConsole() = true;
        return;
    }
    LOG4CPLUS_WARN(kop::GetLogger(), CONSOLE_LOG_ENV << "=" << value
                                                    << " names no console level (ERROR, WARNING, INFO, DEBUG, DEBUG1 ... "
                                                       "TRACE): the console logger stays off.");
}

}  // namespace

Application::Application(const std::string& modname, DataContext& data) : kop::Application(modname, data), m_data(data) {
    // The hook is installed at most once, however many applications are constructed.
    kop::InstallMiddlewareHook();
    EnableConsoleLogFromEnvironment(modname);
}

Application::~Application() = default;

bool Application::Config(int argc, char** argv) {
    quor::app::Config& config = m_data.GetConfig();
    // When --help or --version was given, Config returns false without loading anything.
    if (!config.ParseOptions(argc, argv)) return false;
    std::string file = config.GetCmdLineConfigFile();
    // A document named with -c on the command line wins over "cfg/filename".
    if (file.empty()) file = config.GetParam<std::string>("cfg/filename");
    if (!file.empty()) {
        const std::string path = kop::Helper::FindFile(file);
        if (path.empty()) KOP_THROW("Configuration document <" + file + "> not found");
        // Also sets "cfg/filename" to the path, which a reload reads again,
        // and the command line's options.
        config.LoadConfig(path);
    } else {
        // Without a document, only the command line's options are applied.
        config.ApplyCmdLineOptions();
    }
    // Logging is configured only after the document is loaded, so the document's
    // "cfg/log_properties" and "cfg/log_level" take effect.
    config.ConfigureLogging(config.GetParam<std::string>("cfg/log_properties"));
    LOG4CPLUS_DEBUG(kop::GetLogger(), "Application " << GetModName() << " configured from <" << file << ">");
    return true;
}

std::string Application::GetStateChart() { return FindChart(m_data.GetConfig().GetParam<std::string>("cfg/sm_scxml")); }

std::vector<std::string> Application::GetStateChartAppend() {
    std::vector<std::string> paths;
    std::istringstream names(m_data.GetConfig().GetParam<std::string>("cfg/sm_scxml_append"));
    // The names are separated by whitespace, so an empty value gives no paths, and any name that
    // is not found throws.
    for (std::string name; names >> name;) paths.push_back(FindChart(name));
    return paths;
}

}  // namespace quor::app
