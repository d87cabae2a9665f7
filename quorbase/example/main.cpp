// quorExampleApp: the example application as a process, for tests that drive
// it through the command transport. Exit codes: 0 after Exit or when the
// framework declines to start, 1 on an error.
#include "exampleApp.hpp"

#include "koprt/frameworkLogger.hpp"

#include <log4cplus/configurator.h>
#include <log4cplus/initializer.h>
#include <log4cplus/loggingmacros.h>

int main(int argc, char** argv) {
    log4cplus::Initializer initializer;
    log4cplus::BasicConfigurator::doConfigure();
    try {
        example::DataContext data;
        quor::app::Application app("example", data);
        if (!app.Config(argc, argv)) return 0;
        example::ActionMgr actions(data);
        app.Init(actions);
        app.RegisterBexDds();
        app.Run();
        return 0;
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(kop::GetLogger(), e.what());
        return 1;
    }
}
