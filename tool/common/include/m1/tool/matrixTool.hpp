#pragma once

// Frame of the matrix tools: console logging, the common options, and the
// rule that every failure is one ERROR line and exit status 255.

#include <m1/fyrcore/common.hpp>
#include <m1/fyrcore/utils.hpp>

#include <koprt/frameworkLogger.hpp>

#include <boost/program_options.hpp>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

namespace m1::tool {

namespace po = boost::program_options;

constexpr int EXIT_FAILED = 255;
const std::string VERSION = "0.2.0";

// A failure the tool detects itself; its text is the whole ERROR line.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Console output on standard output; the core library's logger keeps no level
// of its own, so its DEBUG lines show.
inline log4cplus::Logger InitLogging(const std::string& app_name) {
    kop::ConfigureBasicLogging();
    kop::GetLogger().setLogLevel(log4cplus::ERROR_LOG_LEVEL);
    log4cplus::Logger::getInstance(kop::SM_LOGGER_NAME).setLogLevel(log4cplus::ERROR_LOG_LEVEL);
    log4cplus::Logger logger = log4cplus::Logger::getInstance(app_name);
    logger.setLogLevel(log4cplus::INFO_LOG_LEVEL);
    return logger;
}

// The options both tools have before their own.
inline void AddCommonOptions(po::options_description& desc) {
    desc.add_options()("help,h", "Print help messages")("version,v", "Print version")(
        "log-level,l", po::value<std::string>(), "Set log level: ERROR, WARN, INFO, DEBUG, TRACE");
}

// Parses the command line. Returns true when help or the version was asked
// for and printed: the tool then ends with status 0 without checking more.
inline bool ParseCommandLine(int argc, char** argv, const po::options_description& desc, po::variables_map& vm,
                             log4cplus::Logger& logger, const std::string& app_name) {
    po::store(po::parse_command_line(argc, argv, desc), vm);
    if (vm.count("help") != 0) {
        std::cout << desc << std::endl;
        return true;
    }
    if (vm.count("version") != 0) {
        std::cout << VERSION << std::endl;
        return true;
    }
    po::notify(vm);
    if (vm.count("log-level") != 0) {
        logger.setLogLevel(log4cplus::getLogLevelManager().fromString(vm["log-level"].as<std::string>()));
    }
    LOG4CPLUS_DEBUG(logger, app_name << " started.");
    return false;
}

// A text option's value, empty when it was not given.
inline std::string TextOption(const po::variables_map& vm, const char* key) {
    return vm.count(key) != 0 ? vm[key].as<std::string>() : std::string();
}

// The format option, the same in both tools.
inline void AddFormatOption(po::options_description& desc) {
    desc.add_options()("format,f", po::value<std::string>()->default_value("FITS-BINTABLE"),
                       "File format ['FITS-BINTABLE', 'FITS-IMAGE', 'TEXT']");
}

// Matched in the order image, text, binary table.
inline fyrcore::FileFormat ParseFormat(const std::string& value, log4cplus::Logger& logger) {
    fyrcore::FileFormat format;
    if (value == "FITS-IMAGE") {
        format = fyrcore::FITS_IMAGE;
    } else if (value == "TEXT") {
        format = fyrcore::TEXT;
    } else if (value == "FITS-BINTABLE") {
        format = fyrcore::FITS_BINTABLE;
    } else {
        throw ToolError("Invalid file format: " + value);
    }
    LOG4CPLUS_DEBUG(logger, "Format: " << static_cast<int>(format) << " (" << value << ")");
    return format;
}

// Runs the tool's body; any failure becomes one ERROR line and status 255.
template <typename Body>
int RunTool(int argc, char** argv, const std::string& app_name, Body body) {
    log4cplus::Initializer initializer;
    log4cplus::Logger logger = InitLogging(app_name);
    try {
        return body(argc, argv, logger);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(logger, e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(logger, "Unknown exception.");
    }
    return EXIT_FAILED;
}

}  // namespace m1::tool
