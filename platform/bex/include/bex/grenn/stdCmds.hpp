#pragma once

#include "bex/bex.hpp"
#include "bex/future.hpp"
#include "bex/rr/client.hpp"
#include "bex/rr/reply.hpp"

#include <memory>
#include <string>

// The framework's standard command interface "StdCmds".
namespace grenn {

// Argument of SetLogLevel: a level name and the logger it applies to (empty:
// the root logger).
class LogInfo {
public:
    const std::string& getLevel() const { return m_level; }
    void setLevel(const std::string& level) { m_level = level; }
    const std::string& getLogger() const { return m_logger; }
    void setLogger(const std::string& logger) { m_logger = logger; }

private:
    std::string m_level;
    std::string m_logger;
};

// The application answered a standard command with an error.
class ExceptionErr : public orv::bex::ErrorReplyException {
public:
    using ErrorReplyException::ErrorReplyException;
};

// Service side: what an application implements to serve the commands. Each
// operation hands the command on and returns the future of its reply text.
class AsyncStdCmds : public virtual orv::bex::rr::RrEntity {
public:
    virtual orv::bex::future<std::string> Init() = 0;
    virtual orv::bex::future<std::string> Stop() = 0;
    virtual orv::bex::future<std::string> Reset() = 0;
    virtual orv::bex::future<std::string> Enable() = 0;
    virtual orv::bex::future<std::string> Disable() = 0;
    virtual orv::bex::future<std::string> GetState() = 0;
    virtual orv::bex::future<std::string> GetStatus() = 0;
    virtual orv::bex::future<std::string> GetVersion() = 0;
    virtual orv::bex::future<std::string> Exit() = 0;
    virtual orv::bex::future<std::string> SetLogLevel(const std::shared_ptr<LogInfo>& info) = 0;
};

// Client side: one synchronous call per command; an error reply throws
// ExceptionErr, a transport failure orv::bex::BexException.
class StdCmdsSync {
public:
    StdCmdsSync(const orv::bex::Uri& uri, const orv::bex::rr::qos::QoS& qos);

    std::string Init();
    std::string Stop();
    std::string Reset();
    std::string Enable();
    std::string Disable();
    std::string GetState();
    std::string GetStatus();
    std::string GetVersion();
    std::string Exit();
    std::string SetLogLevel(const std::shared_ptr<LogInfo>& info);

private:
    std::string Call(const std::string& operation, const std::string& payload = {});

    orv::bex::rr::Client m_client;
};

}  // namespace grenn

BEX_TYPE_TRAITS(grenn::StdCmdsSync, true, "grenn::StdCmds");
BEX_TYPE_TRAITS(grenn::AsyncStdCmds, false, "grenn::StdCmds");
BEX_TYPE_TRAITS(grenn::LogInfo, true, "grenn::LogInfo");
