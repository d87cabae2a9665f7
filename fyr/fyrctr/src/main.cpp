// m1FyrCtr: the controller. Exit codes: 0 after Exit or a signal that would
// end it, also one during start-up (an INFO line names the cause, the online
// database says it has ended), --help or --version; 1 when start-up or the
// event loop fails (one ERROR line says why).
#include "kop/configKeys.hpp"
#include "kop/threadPlacement.hpp"
#include "koprt/application.hpp"
#include "koprt/frameworkLogger.hpp"
#include "m1/fyrctr/commands/actionMgr.hpp"
#include "m1/fyrctr/commands/commandService.hpp"
#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/config/constants.hpp"
#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/config/instanceLock.hpp"
#include "m1/fyrctr/config/logger.hpp"
#include "m1/fyrctr/config/placement.hpp"
#include "quor/app/application.hpp"
#include "quor/app/stateReport.hpp"

#include <boost/exception/diagnostic_information.hpp>
#include <cblas.h>
#include <log4cplus/initializer.h>
#include <log4cplus/loggingmacros.h>

#include <string>

namespace {

using m1::fyrctr::GetLogger;

// However start-up or the event loop ends, the activities and then the
// online-database writer they feed stop and join here, before the data
// context they use is destroyed.
class StopThreads {
public:
    StopThreads(m1::fyrctr::ActionMgr& actions, m1::fyrctr::DataContext& data) : m_actions(actions), m_data(data) {}
    ~StopThreads() {
        m_actions.StopActivities();
        m_data.SildWriter().StopWriter();
    }
    StopThreads(const StopThreads&) = delete;
    StopThreads& operator=(const StopThreads&) = delete;

private:
    m1::fyrctr::ActionMgr& m_actions;
    m1::fyrctr::DataContext& m_data;
};

int Run(int argc, char** argv) {
    m1::fyrctr::DataContext data;
    const m1::fyrctr::Config& config = data.GetConfig();

    quor::app::Application app(m1::fyrctr::CONFIG_DEFAULT_MODNAME, data);
    if (!app.Config(argc, argv)) return 0;
    // Before anything is written to the shared memory or the online database.
    const m1::fyrctr::InstanceLock lock;

    m1::fyrctr::PinProcessToCpu(config.GetParam<int>(m1::fyrctr::KEY_CFG_CPU));
    if (!m1::fyrctr::SetPreferredNumaNode(config.GetParam<int>(m1::fyrctr::KEY_CFG_NUMA))) return 1;
    LOG4CPLUS_INFO(GetLogger(), "OpenBLAS core name: " << openblas_get_corename());
    LOG4CPLUS_INFO(GetLogger(), "OpenBLAS config: " << openblas_get_config());

    m1::fyrctr::ActionMgr actions(data);
    StopThreads stop(actions, data);
    app.Init(actions);
    app.RegisterBexDds();

    m1::fyrctr::RegisterCommandService(app);

    data.Init();
    data.SildWriter().SetSildPrefix(config.GetParam<std::string>(kop::KEY_CONFIG_SILD_URI_PREFIX) +
                                    config.GetParam<std::string>(kop::KEY_CONFIG_MODNAME) + "/");
    data.SildWriter().StartWriter();
    app.Run();
    // What the loops handed over goes first; StopThreads then writes the end.
    data.Mailbox().Flush();
    data.SetTrsHealth(kop::TrsHealthState::UNKNOWN);
    quor::app::ReportEnd(app, GetLogger(), data.SildWriter());
    return 0;
}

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
        return Run(argc, argv);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(GetLogger(), e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(GetLogger(), "Unknown exception!");
        LOG4CPLUS_ERROR(GetLogger(), boost::current_exception_diagnostic_information());
    }
    return 1;
}
