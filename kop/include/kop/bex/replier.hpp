#pragma once

#include "bex/bex.hpp"
#include "bex/rr/server.hpp"
#include "koprt/assert.hpp"
#include "koprt/frameworkLogger.hpp"
#include "kop/logger.hpp"

#include <log4cplus/loggingmacros.h>

#include <memory>
#include <string>

namespace kop::tav {

// The application's request server at its "yod.rr://host:port/" endpoint;
// services are registered on it by name.
class Replier {
public:
    // Throws when the endpoint is malformed or cannot be bound.
    explicit Replier(const std::string& endpoint)
        : m_server(std::make_unique<orv::bex::rr::Server>(orv::bex::Uri(endpoint))) {}

    template <typename T>
    void RegisterService(const std::string& name, const std::shared_ptr<T>& service) {
        M1_LOG_ENTRY(kop::GetLogger());
        if (!KOP_ASSERT(m_server)) {
            return;
        }
        using Traits = orv::bex::BexTypeTraits<T, false>;
        m_server->RegisterEntity(name, std::static_pointer_cast<orv::bex::rr::RrEntity>(service), Traits::typeName,
                                 Traits::libName);
        LOG4CPLUS_DEBUG(kop::GetLogger(), "Registered service <" << name << ">");
    }

    orv::bex::rr::Server* GetServer() const { return m_server.get(); }

private:
    std::unique_ptr<orv::bex::rr::Server> m_server;
};

}  // namespace kop::tav
