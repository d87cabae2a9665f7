// m1quorSend [-v|-vv] [<serviceURI>] <request> [<parameters>]: sends one
// request of the standard ("StdCmds") or configuration ("AppCmds") interface
// and prints the reply. Exit status 0, or 255 after any error; an address
// that names neither interface sends nothing and ends with 0.
#include "bex/bex.hpp"
#include "bex/corvane/appCmds.hpp"
#include "bex/grenn/stdCmds.hpp"
#include "koprt/frameworkLogger.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// These suffixes are matched against the end of the service URI to pick an interface.
const std::string GRENN_STR = "StdCmds";
const std::string CORVANE_STR = "AppCmds";
// Interfaces of the mirror's applications that this tool does not speak.
const std::string M1SMIF_STR = "M1Sm";
const std::string M1FYRIF_STR = "M1Fyr";
const std::string M1HUXIF_STR = "M1Hux";

// The single failure status for usage errors, unknown requests and every caught exception.
constexpr int FAILURE = 255;

// Printed when there are no arguments or more than four.
void PrintUsage() {
    std::cout << "m1quorSend [-v] <serviceURI> <request> <parameters>\n"
              << " -v            verbose with debug info.\n"
              << " <serviceURI>  destination of the command (e.g. yod.rr://127.0.0.1:12081/StdCmds)\n"
              << " <request>     command to be sent (e.g. Init, Exit, GetState, ...)\n"
              << " <parameters>  parameters of the command\n";
}

void Print(const std::string& reply) { std::cout << reply << std::endl; }

// The reply of a standard command, or false for a request it does not know.
bool SendStdCmd(grenn::StdCmdsSync& client, const orv::bex::Bex& bex, const std::string& request,
                const std::string& parameters, log4cplus::Logger& logger) {
    using Call = std::string (grenn::StdCmdsSync::*)();
    // Maps each request that takes no parameters to its client method. The names are compared
    // exactly, so case matters.
    static const std::vector<std::pair<std::string, Call>> CALLS = {
        {"Init", &grenn::StdCmdsSync::Init},           {"Stop", &grenn::StdCmdsSync::Stop},
        {"Reset", &grenn::StdCmdsSync::Reset},         {"Enable", &grenn::StdCmdsSync::Enable},
        {"Disable", &grenn::StdCmdsSync::Disable},     {"GetState", &grenn::StdCmdsSync::GetState},
        {"GetStatus", &grenn::StdCmdsSync::GetStatus}, {"GetVersion", &grenn::StdCmdsSync::GetVersion},
        {"Exit", &grenn::StdCmdsSync::Exit},
    };
    for (const auto& [name, call] : CALLS) {
        if (request == name) {
            // Calls the chosen method through the member pointer and prints its reply.
            Print((client.*call)());
            return true;
        }
    }
    // Any request neither in the table nor SetLogLevel returns false; main then logs an error and
    // exits with 255.
    if (request != "SetLogLevel") {
        return false;
    }
    // Starts from level INFO and an empty logger name, which comma-separated fields override.
    // "WARN,example" gives WARN and example; "DEBUG" gives DEBUG with an empty logger; fields
    // after the second are ignored.
    std::shared_ptr<grenn::LogInfo> info = bex.createDataEntity<grenn::LogInfo>();
    info->setLevel("INFO");
    info->setLogger("");
    if (!parameters.empty()) {
        std::vector<std::string> fields;
        boost::algorithm::split(fields, parameters, boost::algorithm::is_any_of(","));
        if (!fields.empty()) {
            info->setLevel(fields[0]);
        }
        if (fields.size() > 1) {
            info->setLogger(fields[1]);
        }
    }
    LOG4CPLUS_DEBUG(logger, "Log level: " << info->getLevel());
    LOG4CPLUS_DEBUG(logger, "Loger name: " << info->getLogger());
    Print(client.SetLogLevel(info));
    return true;
}

// The parameters go to the server unparsed, for example "cfg/example/timer_msec=50" for SetConfig.
bool SendAppCmd(corvane::AppCmdsSync& client, const std::string& request, const std::string& parameters) {
    if (request == "GetConfig") {
        Print(client.GetConfig(parameters));
        return true;
    }
    if (request == "SetConfig") {
        Print(client.SetConfig(parameters));
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // The initializer lives for all of main so logging works until the end. The framework and SM
    // loggers print only errors, and this tool's logger prints INFO, which hides its DEBUG lines
    // unless -v or -vv is given.
    log4cplus::Initializer initializer;
    kop::ConfigureBasicLogging();
    kop::GetLogger().setLogLevel(log4cplus::ERROR_LOG_LEVEL);
    log4cplus::Logger::getInstance(kop::SM_LOGGER_NAME).setLogLevel(log4cplus::ERROR_LOG_LEVEL);
    log4cplus::Logger logger = log4cplus::Logger::getInstance("m1quorSend");
    logger.setLogLevel(log4cplus::INFO_LOG_LEVEL);

    // Used when only the request is given.
    std::string serviceUri = "yod.rr://127.0.0.1:12081/StdCmds";
    const std::string bexType = "yod";
    std::string request;
    std::string parameters;

    // The program name is left out, so the count is of real arguments only.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args.size() > 4) {
        PrintUsage();
        return FAILURE;
    }
    std::size_t first = 0;
    // A switch is recognized only as the first argument. -v raises only this tool's logger, and
    // -vv also raises the framework logger.
    if (args[0] == "-v") {
        logger.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
        first = 1;
    } else if (args[0] == "-vv") {
        logger.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
        kop::GetLogger().setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
        first = 1;
    }
    // Four arguments without a switch, or a switch alone, fit no form: the
    // defaults stay and the empty request is refused below.
    switch (args.size() - first) {
        // One argument means the request alone; for example, "-v GetState" is size 2 with first 1,
        // so it goes to the default URI.
        case 1:
            request = args[first];
            break;
        // Two arguments are the URI and the request; three add the parameters.
        case 2:
            serviceUri = args[first];
            request = args[first + 1];
            break;
        case 3:
            serviceUri = args[first];
            request = args[first + 1];
            parameters = args[first + 2];
            break;
        default:
            break;
    }

    LOG4CPLUS_DEBUG(logger, "m1quorSend started.\n");
    LOG4CPLUS_DEBUG(logger, "serviceURIs = <" << serviceUri << ">");
    LOG4CPLUS_DEBUG(logger, "BEX type   = <" << bexType << ">");
    LOG4CPLUS_DEBUG(logger, "request    = <" << request << ">");
    LOG4CPLUS_DEBUG(logger, "parameters = <" << parameters << ">");

    try {
        // The middleware is registered under the URI's scheme before getBex, so the lookup below
        // finds it.
        const auto bex = orv::bex::loadBex(bexType, {});
        const orv::bex::Uri uri(serviceUri);
        auto& factory = orv::bex::GetTavFactory();
        factory.registerBex(uri.scheme(), bex);
        LOG4CPLUS_DEBUG(logger, "client registered BEX type <" << bexType << ">.");

        // A URI ending in StdCmds goes to the standard interface, and one ending in AppCmds goes
        // to the configuration interface.
        if (boost::algorithm::ends_with(serviceUri, GRENN_STR)) {
            const auto middleware = factory.getBex(uri);
            auto client = middleware->createClient<grenn::StdCmdsSync>(uri, orv::bex::rr::qos::QoS::DEFAULT, {});
            if (!SendStdCmd(*client, *middleware, request, parameters, logger)) {
                LOG4CPLUS_ERROR(logger, "Unknown request for interface " << GRENN_STR);
                return FAILURE;
            }
        } else if (boost::algorithm::ends_with(serviceUri, CORVANE_STR)) {
            const auto middleware = factory.getBex(uri);
            auto client = middleware->createClient<corvane::AppCmdsSync>(uri, orv::bex::rr::qos::QoS::DEFAULT, {});
            if (!SendAppCmd(*client, request, parameters)) {
                LOG4CPLUS_ERROR(logger, "Unknown request for interface " << CORVANE_STR);
                return FAILURE;
            }
        }
    } catch (const grenn::ExceptionErr& e) {
        // Error replies are caught before the general handler, so their description is printed
        // with the "Error reply:" prefix.
        LOG4CPLUS_ERROR(logger, "Error reply: " << e.getDesc());
        return FAILURE;
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(logger, e.what());
        return FAILURE;
    } catch (...) {
        LOG4CPLUS_ERROR(logger, "Unknown exception.");
        return FAILURE;
    }
    LOG4CPLUS_DEBUG(logger, "m1quorSend terminated.\n");
    return 0;
}
