/*
 * Connects the AppCmds interface to the request/reply layer. During static initialisation it
 * registers a dispatcher that turns an AsyncAppCmds object into a handler. AppCmdsSync sends text
 * requests to a server's AppCmds service and returns the text answer. Both operations take one
 * text payload and answer with a string.
 */
#include "bex/corvane/appCmds.hpp"

#include "bex/rr/interfaceRegistry.hpp"
#include "interfaceSupport.hpp"

namespace corvane {

namespace {

using orv::bex::rr::PendingReply;
namespace detail = orv::bex::rr::detail;

const std::string INTERFACE = "AppCmds";

// Throws when the entity is not an AsyncAppCmds, so a wrong object fails when it is registered
// instead of on its first request.
orv::bex::rr::Handler MakeHandler(const std::shared_ptr<orv::bex::rr::RrEntity>& entity) {
    auto impl = std::dynamic_pointer_cast<AsyncAppCmds>(entity);
    if (!impl) {
        throw orv::bex::BexException("Service object does not implement " + INTERFACE);
    }
    return [impl](const std::string& operation, const std::string& payload) -> PendingReply {
        // The operation is checked before the payload, so an unknown operation gets its own error
        // even when the payload is bad too.
        if (operation != "GetConfig" && operation != "SetConfig") {
            return detail::UnknownOperation(INTERFACE, operation);
        }
        std::string parameters;
        if (!detail::ParseText(payload, parameters)) {
            return detail::BadPayload(INTERFACE, operation);
        }
        return detail::Pending(operation == "GetConfig" ? impl->GetConfig(parameters) : impl->SetConfig(parameters));
    };
}

// Runs once, while this file's statics are initialised, so the dispatcher can be found by its type
// name without any explicit setup call.
const bool REGISTERED = [] {
    orv::bex::rr::InterfaceRegistry::Add(orv::bex::BexTypeTraits<AsyncAppCmds, false>::typeName, MakeHandler);
    return true;
}();

}  // namespace

AppCmdsSync::AppCmdsSync(const orv::bex::Uri& uri, const orv::bex::rr::qos::QoS& qos) : m_client(uri, qos) {}

std::string AppCmdsSync::Call(const std::string& operation, const std::string& parameters) {
    return detail::CallForText<ExceptionErr>(m_client, detail::ServiceName(m_client.GetUri(), INTERFACE), operation,
                                             detail::TextPayload(parameters));
}

std::string AppCmdsSync::GetConfig(const std::string& parameters) { return Call("GetConfig", parameters); }
std::string AppCmdsSync::SetConfig(const std::string& parameters) { return Call("SetConfig", parameters); }

}  // namespace corvane
