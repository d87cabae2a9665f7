#include "bex/corvane/appCmds.hpp"

#include "bex/rr/interfaceRegistry.hpp"
#include "interfaceSupport.hpp"

namespace corvane {

namespace {

using orv::bex::rr::PendingReply;
namespace detail = orv::bex::rr::detail;

const std::string kInterface = "AppCmds";

orv::bex::rr::Handler MakeHandler(const std::shared_ptr<orv::bex::rr::RrEntity>& entity) {
    auto impl = std::dynamic_pointer_cast<AsyncAppCmds>(entity);
    if (!impl) {
        throw orv::bex::BexException("Service object does not implement " + kInterface);
    }
    return [impl](const std::string& operation, const std::string& payload) -> PendingReply {
        if (operation != "GetConfig" && operation != "SetConfig") {
            return detail::UnknownOperation(kInterface, operation);
        }
        std::string parameters;
        if (!detail::ParseText(payload, parameters)) {
            return detail::BadPayload(kInterface, operation);
        }
        return detail::Pending(operation == "GetConfig" ? impl->GetConfig(parameters) : impl->SetConfig(parameters));
    };
}

const bool kRegistered = [] {
    orv::bex::rr::InterfaceRegistry::Add(orv::bex::BexTypeTraits<AsyncAppCmds, false>::typeName, MakeHandler);
    return true;
}();

}  // namespace

AppCmdsSync::AppCmdsSync(const orv::bex::Uri& uri, const orv::bex::rr::qos::QoS& qos) : client_(uri, qos) {}

std::string AppCmdsSync::Call(const std::string& operation, const std::string& parameters) {
    return detail::CallForText<ExceptionErr>(client_, detail::ServiceName(client_.GetUri(), kInterface), operation,
                                             detail::TextPayload(parameters));
}

std::string AppCmdsSync::GetConfig(const std::string& parameters) { return Call("GetConfig", parameters); }
std::string AppCmdsSync::SetConfig(const std::string& parameters) { return Call("SetConfig", parameters); }

}  // namespace corvane
