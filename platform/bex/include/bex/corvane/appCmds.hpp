/*
 * Declares both sides of the "corvane::AppCmds" configuration interface. A service implements
 * AsyncAppCmds, answering GetConfig and SetConfig with futures of reply text. AppCmdsSync is the
 * blocking client over an rr::Client, with a private Call taking the operation name and
 * parameters. The BEX_TYPE_TRAITS lines register both under one type name, with true marking the
 * client side.
 */
#pragma once

#include "bex/bex.hpp"
#include "bex/future.hpp"
#include "bex/rr/client.hpp"
#include "bex/rr/reply.hpp"

#include <memory>
#include <string>

// The framework's application configuration interface "AppCmds".
namespace corvane {

// The application answered a configuration command with an error.
class ExceptionErr : public orv::bex::ErrorReplyException {
public:
    using ErrorReplyException::ErrorReplyException;
};

class AsyncAppCmds : public virtual orv::bex::rr::RrEntity {
public:
    virtual orv::bex::future<std::string> GetConfig(const std::string& parameters) = 0;
    virtual orv::bex::future<std::string> SetConfig(const std::string& parameters) = 0;
};

class AppCmdsSync {
public:
    AppCmdsSync(const orv::bex::Uri& uri, const orv::bex::rr::qos::QoS& qos);

    std::string GetConfig(const std::string& parameters);
    std::string SetConfig(const std::string& parameters);

private:
    std::string Call(const std::string& operation, const std::string& parameters);

    orv::bex::rr::Client m_client;
};

}  // namespace corvane

BEX_TYPE_TRAITS(corvane::AppCmdsSync, true, "corvane::AppCmds");
BEX_TYPE_TRAITS(corvane::AsyncAppCmds, false, "corvane::AppCmds");
