#pragma once

#include "koprt/actionGroup.hpp"

#include <cstddef>
#include <string>

namespace stagr {
class Context;
}

namespace kop {

class Application;
class DataContext;

// Actions of the standard commands ("ActionsStd.<Command>"): each answers the
// request of its event, "OK" or the text asked for, or the error's text.
class ActionsStd : public ActionGroup {
public:
    static constexpr const char* NAME = "ActionsStd";

    ActionsStd(Application& app, DataContext& data);

    // Re-reads the configuration and what it names, then mirrors it.
    void Init(stagr::Context* context);
    void Stop(stagr::Context* context);
    void Reset(stagr::Context* context);
    void Enable(stagr::Context* context);
    void Disable(stagr::Context* context);
    // Reply: the active states from the outermost in, joined by ':'.
    void GetState(stagr::Context* context);
    void GetStatus(stagr::Context* context);
    // Reply: "cfg/version".
    void GetVersion(stagr::Context* context);
    // Replies, then ends the event loop.
    void Exit(stagr::Context* context);
    // Sets a logger's level (the root logger for an empty name). A logger
    // that does not exist yet is made, up to MAX_NEW_LOGGERS of them with
    // names of at most MAX_NEW_LOGGER_NAME characters.
    void SetLogLevel(stagr::Context* context);

    static constexpr int MAX_NEW_LOGGERS = 64;
    static constexpr std::size_t MAX_NEW_LOGGER_NAME = 200;

private:
    Application& m_app;
    DataContext& m_data;
    int m_loggers_made = 0;  // by SetLogLevel
};

// Actions of the configuration commands ("ActionsApp.GetConfig", "ActionsApp.SetConfig").
class ActionsApp : public ActionGroup {
public:
    static constexpr const char* NAME = "ActionsApp";

    ActionsApp(Application& app, DataContext& data);

    // Reply: the value of the key as text.
    void GetConfig(stagr::Context* context);
    // Payload "key=value": the value is converted to the key's current type
    // (int, bool, float or text) and the configuration is validated first.
    void SetConfig(stagr::Context* context);

private:
    Application& m_app;
    DataContext& m_data;
};

}  // namespace kop
