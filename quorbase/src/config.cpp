/*
 * Handles the front of a quor program's configuration. It parses the command line with
 * boost::program_options, applies command-line overrides, sets up logging from a properties file
 * and "cfg/log_level", and reads integers out of whitespace-separated list keys. ParseOptions only
 * records the -c and -l values. ApplyCmdLineOptions writes the recorded level into
 * "cfg/log_level", and ApplyOverLoaded calls it, so ConfigureLogging, run after either one, uses
 * the command line's level.
 */
#include "quor/app/config.hpp"

#include "tavbase/exceptionBuilder.hpp"
#include "koprt/frameworkLogger.hpp"
#include "koprt/helper.hpp"
#include "koprt/regularFile.hpp"
#include "kop/logger.hpp"

#include <boost/program_options.hpp>
#include <log4cplus/configurator.h>
#include <log4cplus/loglevel.h>

#include <iostream>
#include <sstream>

namespace po = boost::program_options;

namespace quor::app {

Config::Config(const std::string& modname) : m_modname(modname) {}

Config::~Config() = default;

bool Config::ParseOptions(int argc, char** argv) {
    po::options_description options("Options");
    options.add_options()                                                        //
        ("help,h", "print this help and exit")                                   //
        ("version", "print the version and exit")                                //
        ("config,c", po::value<std::string>(), "configuration document (YAML)")  //
        ("log-level,l", po::value<std::string>(), "log level: TRACE, DEBUG, INFO, WARN, ERROR or FATAL");
    // The program name falls back to the module name when argv gives none, for example when argc
    // is 0.
    const std::string program = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : m_modname;
    std::ostringstream usage;
    usage << "Usage: " << program << " [options]\n" << options;

    po::variables_map vm;
    try {
        po::store(po::command_line_parser(argc, argv).options(options).run(), vm);
        po::notify(vm);
    } catch (const po::error& e) {
        // Any parse error, such as an unknown option or a missing argument, throws with the usage
        // text appended.
        KOP_THROW(std::string("Invalid command line: ") + e.what() + "\n" + usage.str());
    }
    if (vm.count("help")) {
        std::cout << usage.str() << std::flush;
        // --help and --version print their text and return false; --help wins when both are given.
        return false;
    }
    if (vm.count("version")) {
        std::cout << m_modname << " " << GetParam<std::string>("cfg/version") << std::endl;
        return false;
    }
    if (vm.count("config")) m_cmd_config_file = vm["config"].as<std::string>();
    if (vm.count("log-level")) m_cmd_log_level = vm["log-level"].as<std::string>();
    return true;
}

void Config::ApplyCmdLineOptions() {
    // Without -l, "cfg/log_level" keeps whatever value it had.
    if (!m_cmd_log_level.empty()) SetParam<std::string>("cfg/log_level", m_cmd_log_level);
}

void Config::ApplyOverLoaded(const std::string& path) {
    // The path is stored first, then the command-line options are applied, so a level given with
    // -l replaces the "cfg/log_level" value held before the call.
    SetParam<std::string>("cfg/filename", path);
    ApplyCmdLineOptions();
}

void Config::ConfigureLogging(const std::string& propertiesFile) {
    const kop::RegularFile file = kop::RegularFile::Find(propertiesFile);
    // A missing file with an empty name is skipped silently; a missing file with a name only
    // warns. In both cases the logging set-up already present stays as it is.
    if (file.IsOpen()) {
        std::istringstream properties(file.ReadAll());
        log4cplus::PropertyConfigurator(properties).configure();
    } else if (!propertiesFile.empty()) {
        LOG4CPLUS_WARN(kop::GetLogger(), "Log properties file <" << propertiesFile
                                                                 << "> not found; keeping the present logging set-up.");
    }
    const std::string level = GetParam<std::string>("cfg/log_level");
    const log4cplus::LogLevel value = log4cplus::getLogLevelManager().fromString(level);
    // Unlike a missing properties file, an unknown level name is an error.
    if (value == log4cplus::NOT_SET_LOG_LEVEL) KOP_THROW("Invalid log level <" + level + ">");
    log4cplus::Logger::getRoot().setLogLevel(value);
    // The application's own logger follows the root, whatever level its
    // constructor or the properties file gave it: the configured level holds.
    log4cplus::Logger::getInstance(m_modname).setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
    kop::Logger::ModuleName() = m_modname;
}

// This base validation accepts any key and value.
void Config::ValidateConfig(const std::vector<std::string>&, const kop::Config&) const {}

int Config::GetValueFromList(const std::string& key, int index) const {
    std::istringstream list(GetParam<std::string>(key));
    std::string item;
    // The loop reads items up to and including the one at index, skipping the earlier ones. With
    // "10 20 x", index 1 gives 20. Index 2 reaches "x", where stoi throws and the not-a-number
    // error follows. "12ab" parses only two characters, so it fails too. Index 3, or any negative
    // index, ends the loop and throws that there is no element.
    for (int i = 0; i <= index && list >> item; ++i) {
        if (i < index) continue;
        try {
            std::size_t used = 0;
            const int value = std::stoi(item, &used);
            if (used == item.size()) return value;
        } catch (const std::exception&) {
        }
        KOP_THROW("Element " + std::to_string(index) + " of " + key + " is not a number: " + item);
    }
    KOP_THROW("Configuration list " + key + " has no element " + std::to_string(index));
}

}  // namespace quor::app
