// Puts an application on the middleware when it registers it: topics take
// the QoS profiles its configuration names, and its standard and
// configuration commands are served at its "cfg/req_endpoint".
#include "bex/bex.hpp"
#include "bex/ps/dds.hpp"
#include "bex/corvane/appCmds.hpp"
#include "bex/grenn/stdCmds.hpp"
#include "bexServices.hpp"
#include "koprt/application.hpp"
#include "kop/bex/replier.hpp"
#include "kop/config.hpp"
#include "koprt/dataContext.hpp"
#include "koprt/frameworkLogger.hpp"
#include "quor/stdCmds.hpp"

#include <log4cplus/loggingmacros.h>

#include <memory>
#include <string>

namespace kop {

namespace {

// Adapts StdCmds to the middleware's grenn::AsyncStdCmds interface, so that each override forwards
// to the command of the same name and returns its future.
class StdCmdsService : public grenn::AsyncStdCmds {
public:
    explicit StdCmdsService(SMAdapter& sm) : m_cmds(sm) {}
    orv::bex::future<std::string> Init() override { return m_cmds.Init(); }
    orv::bex::future<std::string> Stop() override { return m_cmds.Stop(); }
    orv::bex::future<std::string> Reset() override { return m_cmds.Reset(); }
    orv::bex::future<std::string> Enable() override { return m_cmds.Enable(); }
    orv::bex::future<std::string> Disable() override { return m_cmds.Disable(); }
    orv::bex::future<std::string> GetState() override { return m_cmds.GetState(); }
    orv::bex::future<std::string> GetStatus() override { return m_cmds.GetStatus(); }
    orv::bex::future<std::string> GetVersion() override { return m_cmds.GetVersion(); }
    orv::bex::future<std::string> Exit() override { return m_cmds.Exit(); }
    orv::bex::future<std::string> SetLogLevel(const std::shared_ptr<grenn::LogInfo>& info) override {
        // A null info becomes an empty level and logger name; the SetLogLevel action then rejects
        // the empty level as invalid.
        return m_cmds.SetLogLevel(LogInfo{info ? info->getLevel() : "", info ? info->getLogger() : ""});
    }

private:
    StdCmds m_cmds;
};

// Adapts AppCmds to corvane::AsyncAppCmds in the same way, passing the key or the assignment on as
// it is.
class AppCmdsService : public corvane::AsyncAppCmds {
public:
    explicit AppCmdsService(SMAdapter& sm) : m_cmds(sm) {}
    orv::bex::future<std::string> GetConfig(const std::string& key) override { return m_cmds.GetConfig(key); }
    orv::bex::future<std::string> SetConfig(const std::string& assignment) override {
        return m_cmds.SetConfig(assignment);
    }

private:
    AppCmds m_cmds;
};

void RegisterMiddleware(Application& app) {
    orv::bex::RegisterDefaultBex();
    const Config& config = app.GetDataContext().GetConfig();
    // Both QoS names come from the application's configuration.
    orv::bex::ps::Configure(config.GetParam<std::string>("cfg/dds_qos_profile"),
                            config.GetParam<std::string>("cfg/dds_qos_participant"));
    const std::string endpoint = config.GetParam<std::string>("cfg/req_endpoint");
    // An empty endpoint leaves the application without a replier, so the return skips the service
    // registration below.
    if (endpoint.empty()) {
        LOG4CPLUS_DEBUG(GetLogger(), "No request endpoint: application " << app.GetModName() << " serves no commands.");
        return;
    }
    // One replier serves both services at the same endpoint, and both send their events to the
    // same SM adapter.
    auto replier = std::make_shared<tav::Replier>(endpoint);
    replier->RegisterService<grenn::AsyncStdCmds>("StdCmds", std::make_shared<StdCmdsService>(app.GetSMAdapter()));
    replier->RegisterService<corvane::AsyncAppCmds>("AppCmds", std::make_shared<AppCmdsService>(app.GetSMAdapter()));
    // The application keeps the replier from here on.
    app.SetReplier(std::move(replier));
}

}  // namespace

void InstallMiddlewareHook() {
    // A function-local static is initialized only once, even with concurrent callers, so
    // RegisterMiddleware is added as a hook just once.
    static const bool INSTALLED = [] {
        Application::AddMiddlewareHook(RegisterMiddleware);
        return true;
    }();
    (void)INSTALLED;
}

}  // namespace kop
