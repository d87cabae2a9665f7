#pragma once

#include "bex/rr/client.hpp"
#include "bex/rr/reply.hpp"
#include "koprt/helper.hpp"
#include "proto/yod.pb.h"

#include <string>

// Wire helpers shared by the generated interfaces' clients and dispatchers.
namespace orv::bex::rr::detail {

inline std::string TextPayload(const std::string& value) {
    yod::Text text;
    text.set_value(value);
    return text.SerializeAsString();
}

// Every reply text passes here (error texts pass the server's envelope):
// escaped to valid UTF-8, which a text field must hold for the client to read it.
inline Reply TextReply(const std::string& value) { return Reply::Value(TextPayload(kop::Helper::Printable(value))); }

// A service's reply text, still to come.
inline PendingReply Pending(future<std::string> result) { return PendingReply(std::move(result), TextReply); }

// The service named by an address: its path without the leading "/", or
// the interface's own name when the address names none.
inline std::string ServiceName(const Uri& uri, const std::string& interfaceName) {
    std::string path = uri.path();
    while (!path.empty() && path.front() == '/') {
        path.erase(0, 1);
    }
    return path.empty() ? interfaceName : path;
}

inline bool ParseText(const std::string& payload, std::string& value) {
    yod::Text text;
    if (!text.ParseFromString(payload)) {
        return false;
    }
    value = text.value();
    return true;
}

inline Reply BadPayload(const std::string& interfaceName, const std::string& operation) {
    return Reply::Error("Cannot parse the payload of " + interfaceName + "." + operation);
}

inline Reply UnknownOperation(const std::string& interfaceName, const std::string& operation) {
    return Reply::Error("Unknown operation <" + kop::Helper::Excerpt(operation) + "> of interface " + interfaceName);
}

// One call of a text-valued operation: an error reply throws E with the
// description.
template <typename E>
std::string CallForText(Client& client, const std::string& service, const std::string& operation,
                        const std::string& payload) {
    const Reply reply = client.Call(service, operation, payload);
    if (reply.error) {
        throw E(reply.data);
    }
    std::string value;
    if (!ParseText(reply.data, value)) {
        throw BexException("Malformed reply to " + service + "." + operation + " from <" + client.GetUri().string() + ">");
    }
    return value;
}

}  // namespace orv::bex::rr::detail
