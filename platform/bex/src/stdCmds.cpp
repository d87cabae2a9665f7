/*
 * Binds the StdCmds interface to the request-reply layer, for both the server and the client. On
 * the server side, a handler built for an entity that implements AsyncStdCmds maps each operation
 * name to a member call and wraps the returned future as a pending reply. That handler factory is
 * added to the interface registry while this unit's static objects are initialised. On the client
 * side, StdCmdsSync sends each command by name through one client and returns the reply text.
 * SetLogLevel is the only operation with a payload: the client serialises a LogInfo message and
 * the server parses it back.
 */
#include "bex/grenn/stdCmds.hpp"

#include "bex/rr/interfaceRegistry.hpp"
#include "interfaceSupport.hpp"

#include <map>

namespace grenn {

namespace {

using orv::bex::rr::PendingReply;
using orv::bex::rr::Reply;
namespace detail = orv::bex::rr::detail;

const std::string INTERFACE = "StdCmds";

orv::bex::rr::Handler MakeHandler(const std::shared_ptr<orv::bex::rr::RrEntity>& entity) {
    // A failed cast means the registered entity does not implement this interface, so the entity
    // is rejected when its handler is built rather than on every call.
    auto impl = std::dynamic_pointer_cast<AsyncStdCmds>(entity);
    if (!impl) {
        throw orv::bex::BexException("Service object does not implement " + INTERFACE);
    }
    return [impl](const std::string& operation, const std::string& payload) -> PendingReply {
        using Operation = orv::bex::future<std::string> (AsyncStdCmds::*)();
        // The table is built once, on first use, and is shared by every handler. All nine
        // operations in it take no payload, so the payload argument is ignored for them.
        static const std::map<std::string, Operation> OPERATIONS = {
            {"Init", &AsyncStdCmds::Init},           {"Stop", &AsyncStdCmds::Stop},
            {"Reset", &AsyncStdCmds::Reset},         {"Enable", &AsyncStdCmds::Enable},
            {"Disable", &AsyncStdCmds::Disable},     {"GetState", &AsyncStdCmds::GetState},
            {"GetStatus", &AsyncStdCmds::GetStatus}, {"GetVersion", &AsyncStdCmds::GetVersion},
            {"Exit", &AsyncStdCmds::Exit},
        };
        if (const auto it = OPERATIONS.find(operation); it != OPERATIONS.end()) {
            return detail::Pending(((*impl).*(it->second))());
        }
        // A payload that cannot be parsed produces an error reply rather than an exception that
        // leaves the handler.
        if (operation == "SetLogLevel") {
            orv::bex::yod::LogInfo message;
            if (!message.ParseFromString(payload)) {
                return detail::BadPayload(INTERFACE, operation);
            }
            auto info = std::make_shared<LogInfo>();
            info->setLevel(message.level());
            info->setLogger(message.logger());
            return detail::Pending(impl->SetLogLevel(info));
        }
        return detail::UnknownOperation(INTERFACE, operation);
    };
}

// Runs during static initialisation of this translation unit. The flag's value is never read; only
// the registration it triggers matters.
const bool REGISTERED = [] {
    orv::bex::rr::InterfaceRegistry::Add(orv::bex::BexTypeTraits<AsyncStdCmds, false>::typeName, MakeHandler);
    return true;
}();

}  // namespace

StdCmdsSync::StdCmdsSync(const orv::bex::Uri& uri, const orv::bex::rr::qos::QoS& qos) : m_client(uri, qos) {}

std::string StdCmdsSync::Call(const std::string& operation, const std::string& payload) {
    // detail::ServiceName combines the client's own URI with the interface name to address the
    // service.
    return detail::CallForText<ExceptionErr>(m_client, detail::ServiceName(m_client.GetUri(), INTERFACE), operation,
                                             payload);
}

std::string StdCmdsSync::Init() { return Call("Init"); }
std::string StdCmdsSync::Stop() { return Call("Stop"); }
std::string StdCmdsSync::Reset() { return Call("Reset"); }
std::string StdCmdsSync::Enable() { return Call("Enable"); }
std::string StdCmdsSync::Disable() { return Call("Disable"); }
std::string StdCmdsSync::GetState() { return Call("GetState"); }
std::string StdCmdsSync::GetStatus() { return Call("GetStatus"); }
std::string StdCmdsSync::GetVersion() { return Call("GetVersion"); }
std::string StdCmdsSync::Exit() { return Call("Exit"); }

// A null info sends an empty message with default fields instead of failing on the client.
std::string StdCmdsSync::SetLogLevel(const std::shared_ptr<LogInfo>& info) {
    orv::bex::yod::LogInfo message;
    if (info) {
        message.set_level(info->getLevel());
        message.set_logger(info->getLogger());
    }
    return Call("SetLogLevel", message.SerializeAsString());
}

}  // namespace grenn
