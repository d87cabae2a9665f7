// m1FyrEst: polls the peer applications of the mirror control and publishes
// one summary state variable. Exit codes: 0 after Exit or a signal that would
// end it, also one during start-up (an INFO line names the cause) or when the
// framework declines to start (help, version), 1 on an error.
#include "kop/threadPlacement.hpp"
#include "koprt/application.hpp"
#include "koprt/frameworkLogger.hpp"
#include "m1/fyrest/actionMgr.hpp"
#include "m1/fyrest/dataContext.hpp"
#include "m1/fyrest/logger.hpp"
#include "quor/app/application.hpp"
#include "quor/app/stateReport.hpp"

#include <boost/exception/diagnostic_information.hpp>
#include <log4cplus/initializer.h>
#include <log4cplus/loggingmacros.h>

#include <exception>
#include <string>

namespace {

// Before the libraries initialise themselves, which takes tens of
// milliseconds, and so before main: a signal during start-up ends the program
// once its loop runs, with its end written, rather than at once without a word.
void CatchEndingSignalsFirst(int /*argc*/, char** /*argv*/, char** /*envp*/) { kop::CatchEndingSignals(); }
[[gnu::used, gnu::section(".preinit_array")]] void (*const CATCH_ENDING_SIGNALS_FIRST)(int, char**, char**) =
    CatchEndingSignalsFirst;

}  // namespace

int main(int argc, char** argv) {
    // Only the libraries have started threads yet; each thread started later
    // names itself.
    kop::NameLibraryThreads("LibraryPool");
    log4cplus::Initializer initializer;
    kop::ConfigureBasicLogging();
    kop::GetLogger().setLogLevel(log4cplus::ERROR_LOG_LEVEL);
    kop::GetSmLogger().setLogLevel(log4cplus::ERROR_LOG_LEVEL);
    try {
        m1::fyrest::DataContext data;
        quor::app::Application app("fyrest", data);
        if (!app.Config(argc, argv)) return 0;
        m1::fyrest::ActionMgr actions(data);
        app.Init(actions);
        app.RegisterBexDds();
        // The online database shows the chart's state while the estimator
        // runs, and that it has ended once it has.
        app.GetSMAdapter().SetStatusListener([&data](const std::string& status) {
            quor::app::QueueState(data.GetWriter(), status, "OK", "");
        });
        data.StartWriter();
        app.Run();
        quor::app::ReportEnd(app, m1::fyrest::GetLogger(), data.GetWriter());
        // The estimator thread has stopped: its last summary is no longer valid.
        data.EndStateVar();
        data.StopWriter();
        return 0;
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(m1::fyrest::GetLogger(), e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(m1::fyrest::GetLogger(), "Unknown exception!");
        LOG4CPLUS_ERROR(m1::fyrest::GetLogger(), boost::current_exception_diagnostic_information());
    }
    return 1;
}
