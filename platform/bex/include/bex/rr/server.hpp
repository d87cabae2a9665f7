#pragma once

#include "bex/bexException.hpp"
#include "bex/rr/reply.hpp"
#include "bex/uri.hpp"

#include <memory>
#include <string>

namespace orv::bex::rr {

// One ZeroMQ socket bound at a "yod.rr://host:port/" address, serving
// services by name on its own thread. Requests whose reply is not ready at
// once are awaited off that thread, so a slow service never holds up the
// others; replies go back to the client that sent the request.
class Server {
public:
    // Binds at once; port 0 takes a free port (see GetPort). Throws
    // BexException when the address is unusable or taken.
    explicit Server(const Uri& uri);
    // Calls no service from its start on: a request taken, or waiting in the
    // socket, gets its reply if it is ready and the error "Server is shutting
    // down" otherwise.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Registers a service by its handler; a name already registered is
    // replaced.
    void RegisterService(const std::string& name, Handler handler);

    // Registers an implementation object of a generated interface as a
    // service; the interface's dispatcher is found by its type name (see
    // bex/rr/interfaceRegistry.hpp). Throws BexException when no dispatcher knows the
    // type or the object is not of that interface.
    void RegisterEntity(const std::string& name, const std::shared_ptr<RrEntity>& entity, const std::string& typeName,
                        const std::string& libName);

    void UnregisterService(const std::string& name);

    // The port actually bound.
    unsigned short GetPort() const;
    const Uri& GetUri() const;

private:
    struct Core;
    std::shared_ptr<Core> m_core;
};

}  // namespace orv::bex::rr
