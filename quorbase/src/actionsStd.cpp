/*
 * Implements the actions that the state machine runs for the standard and configuration commands.
 * Each action goes through Answer, which finds the request carried by the current event, computes
 * the reply text and sets it on the request; a std::exception thrown while computing is set on the
 * request instead. The helpers split "key=value" assignments, read a configuration key as text
 * whatever its scalar type, and screen log level names before log4cplus sees them. SetLogLevel
 * also keeps a count, in m_loggers_made, of the loggers it created.
 */
#include "quor/actionsStd.hpp"

#include "koprt/application.hpp"
#include "quor/eventsApp.hpp"
#include "quor/eventsStd.hpp"
#include "tavbase/exceptionBuilder.hpp"
#include "koprt/frameworkLogger.hpp"
#include "koprt/helper.hpp"
#include "koprt/smEvent.hpp"
#include "quor/app/config.hpp"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cctype>

namespace kop {

namespace {

// Answers the request of the current event of class E with what `reply`
// gives, or with its error. Without such an event there is nobody to answer.
template <class E, class Reply>
void Answer(stagr::Context* context, const char* command, Reply&& reply) {
    const E* event = GetCurrentEvent<E>(context);
    if (event == nullptr) {
        LOG4CPLUS_ERROR(GetLogger(), command << " event has no associated request!");
        return;
    }
    // The text is computed in full before anything is set, so a reply that throws is answered only
    // with its exception, never with a partial text.
    std::string text;
    try {
        text = reply(*event);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(GetLogger(), "Error in " << command << ": " << e.what());
        // The caller learns of the failure through the request's promise; the exception carries
        // the command name and the original message.
        event->GetRequest().SetException(CreateExceptionObject<Exception>(__FILE__, __LINE__, command, e.what()));
        return;
    }
    event->GetRequest().SetReplyValue(text);
}

// Splits "key=value" at the first '='.
std::pair<std::string, std::string> SplitAssignment(const std::string& text) {
    const auto eq = text.find('=');
    // eq == 0 rejects an empty key such as "=5", but an empty value such as "key=" passes.
    // Splitting at the first '=' turns "a=b=c" into key "a" and value "b=c".
    if (eq == std::string::npos || eq == 0) KOP_THROW("Expected key=value, got <" + Helper::Excerpt(text) + ">");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// Reads a key as text whatever its scalar type.
std::string ReadAsText(const Config& config, const std::string& key) {
    // The first read that does not throw kop::Exception gives the text, trying string, then int,
    // then bool, then float, in that order.
    try {
        return config.GetParam<std::string>(key);
    } catch (const Exception&) {
    }
    try {
        return std::to_string(config.GetParam<int>(key));
    } catch (const Exception&) {
    }
    try {
        return config.GetParam<bool>(key) ? "true" : "false";
    } catch (const Exception&) {
    }
    // The float read is not guarded: for a missing key, or a key of none of these types, its
    // exception reaches Answer and becomes the request's error.
    return boost::lexical_cast<std::string>(config.GetParam<float>(key));
}

// log4cplus writes a level name it does not know to standard error, whole:
// only a word that could be a level's name reaches it.
log4cplus::LogLevel LevelFromName(const std::string& name) {
    // A name that is empty, longer than 16 characters or not all letters, such as "DEBUG1", maps
    // straight to NOT_SET_LOG_LEVEL. The caller treats that exactly like a word fromString does
    // not know.
    constexpr std::size_t LONGEST = 16;
    const bool word = !name.empty() && name.size() <= LONGEST &&
                      std::all_of(name.begin(), name.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    return word ? log4cplus::getLogLevelManager().fromString(name) : log4cplus::NOT_SET_LOG_LEVEL;
}

}  // namespace

ActionsStd::ActionsStd(Application& app, DataContext& data) : ActionGroup(NAME), m_app(app), m_data(data) {}

void ActionsStd::Init(stagr::Context* context) {
    Answer<EventsStd::Init>(context, "Init", [this](const auto&) {
        // The configuration is reloaded before UpdateDb runs, so the database gets the reloaded
        // values; if the reload throws, UpdateDb is skipped and the request gets the error.
        m_data.ReloadConfig();
        m_data.UpdateDb();
        return std::string("OK");
    });
}

void ActionsStd::Stop(stagr::Context* context) {
    // Stop, Reset, Enable and Disable only reply "OK"; this action does nothing else for them.
    Answer<EventsStd::Stop>(context, "Stop", [](const auto&) { return std::string("OK"); });
}

void ActionsStd::Reset(stagr::Context* context) {
    Answer<EventsStd::Reset>(context, "Reset", [](const auto&) { return std::string("OK"); });
}

void ActionsStd::Enable(stagr::Context* context) {
    Answer<EventsStd::Enable>(context, "Enable", [](const auto&) { return std::string("OK"); });
}

void ActionsStd::Disable(stagr::Context* context) {
    Answer<EventsStd::Disable>(context, "Disable", [](const auto&) { return std::string("OK"); });
}

void ActionsStd::GetState(stagr::Context* context) {
    // GetState and GetStatus both reply with the same text, the SM adapter's GetStatus.
    Answer<EventsStd::GetState>(context, "GetState", [this](const auto&) { return m_app.GetSMAdapter().GetStatus(); });
}

void ActionsStd::GetStatus(stagr::Context* context) {
    Answer<EventsStd::GetStatus>(context, "GetStatus",
                                 [this](const auto&) { return m_app.GetSMAdapter().GetStatus(); });
}

void ActionsStd::GetVersion(stagr::Context* context) {
    Answer<EventsStd::GetVersion>(context, "GetVersion", [this](const auto&) {
        // A missing or non-string "cfg/version" throws, so the request is answered with that
        // error.
        return m_data.GetConfig().GetParam<std::string>("cfg/version");
    });
}

void ActionsStd::Exit(stagr::Context* context) {
    Answer<EventsStd::Exit>(context, "Exit", [](const auto&) { return std::string("OK"); });
    // The reply is set by Answer before m_app.Exit() is called.
    m_app.Exit();
}

void ActionsStd::SetLogLevel(stagr::Context* context) {
    Answer<EventsStd::SetLogLevel>(context, "SetLogLevel", [this](const EventsStd::SetLogLevel& event) {
        const LogInfo& info = event.GetRequest().GetRequestPayload();
        const log4cplus::LogLevel level = LevelFromName(info.level);
        if (level == log4cplus::NOT_SET_LOG_LEVEL) KOP_THROW("Invalid log level <" + Helper::Excerpt(info.level) + ">");
        // A logger, once made, lives as long as the process, with an entry for
        // each dotted prefix of its name: requests may make only a few, with
        // short names.
        const bool exists = info.logger.empty() || log4cplus::Logger::exists(info.logger);
        // The length limit applies only to loggers that would be newly made; an existing logger of
        // any name can be set.
        if (!exists && info.logger.size() > MAX_NEW_LOGGER_NAME) {
            KOP_THROW("No logger <" + Helper::Excerpt(info.logger) + ">; a new logger's name has at most " +
                      std::to_string(MAX_NEW_LOGGER_NAME) + " characters");
        }
        // Once MAX_NEW_LOGGERS loggers have been made here, only loggers that already exist can
        // still be changed.
        if (!exists && m_loggers_made >= MAX_NEW_LOGGERS) {
            KOP_THROW("No logger <" + Helper::Excerpt(info.logger) + ">; SetLogLevel made " +
                      std::to_string(MAX_NEW_LOGGERS) + " loggers already and makes no more");
        }
        log4cplus::Logger logger =
            info.logger.empty() ? log4cplus::Logger::getRoot() : log4cplus::Logger::getInstance(info.logger);
        // The count rises only after every check has passed, so a rejected request leaves it
        // unchanged.
        if (!exists) ++m_loggers_made;
        logger.setLogLevel(level);
        return std::string("OK");
    });
}

ActionsApp::ActionsApp(Application& app, DataContext& data) : ActionGroup(NAME), m_app(app), m_data(data) {}

void ActionsApp::GetConfig(stagr::Context* context) {
    Answer<EventsApp::GetConfig>(context, "GetConfig", [this](const EventsApp::GetConfig& event) {
        // The payload of a GetConfig request is the key itself.
        return ReadAsText(m_data.GetConfig(), event.GetRequest().GetRequestPayload());
    });
}

void ActionsApp::SetConfig(stagr::Context* context) {
    Answer<EventsApp::SetConfig>(context, "SetConfig", [this](const EventsApp::SetConfig& event) {
        const auto [key, value] = SplitAssignment(event.GetRequest().GetRequestPayload());
        Config& config = m_data.GetConfig();
        // The text read is discarded; the call is there only for its throw when the key is
        // missing.
        ReadAsText(config, key);  // the key must exist: SetParam would only log
        // Validation runs only when the configuration is a quor::app::Config, and only for this
        // one key. It runs before the new value is stored, so a throw leaves the old value in
        // place.
        if (auto* appConfig = dynamic_cast<quor::app::Config*>(&config)) appConfig->ValidateConfig({key}, config);
        // SetParamFromText is given the raw text and is the step that stores it under the key.
        config.SetParamFromText(key, value);
        return std::string("OK");
    });
}

}  // namespace kop
