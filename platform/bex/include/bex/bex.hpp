#pragma once

#include "bex/bexException.hpp"
#include "bex/rr/qos.hpp"
#include "bex/uri.hpp"

#include <map>
#include <memory>
#include <string>

namespace orv::bex {

using Properties = std::map<std::string, std::string>;

// Names under which a generated type is known to the middleware. The second
// parameter tells client-side (true) from service-side (false) interfaces.
template <typename T, bool Client = true>
struct BexTypeTraits;

// An error reply of a generated interface: the application's description.
class ErrorReplyException : public BexException {
public:
    explicit ErrorReplyException(const std::string& description) : BexException(description), m_desc(description) {}
    const std::string& getDesc() const { return m_desc; }

private:
    std::string m_desc;
};

// One loaded middleware: "yod" (request/reply) or "dds" (publish/subscribe).
// It makes the clients and data entities of the generated types.
class Bex {
public:
    explicit Bex(std::string name) : m_name(std::move(name)) {}
    const std::string& name() const { return m_name; }
    bool servesRequestReply() const { return m_name == "yod"; }
    bool servesTopics() const { return m_name == "dds"; }

    // A synchronous client of a generated interface.
    template <typename T>
    std::unique_ptr<T> createClient(const Uri& uri, const rr::qos::QoS& qos, const Properties& /*properties*/) const {
        RequireRequestReply(BexTypeTraits<T>::typeName);
        return std::make_unique<T>(uri, qos);
    }

    template <typename T>
    std::shared_ptr<T> createDataEntity() const {
        return std::make_shared<T>();
    }

private:
    void RequireRequestReply(const std::string& typeName) const;

    std::string m_name;
};

// Loads a middleware by name; throws BexException for an unknown one.
std::shared_ptr<Bex> loadBex(const std::string& name, const Properties& properties);

// Middleware by URI scheme.
class TavFactory {
public:
    TavFactory();
    void registerBex(const std::string& scheme, std::shared_ptr<Bex> bex);
    // Throws BexException when no middleware serves the URI's scheme.
    std::shared_ptr<Bex> getBex(const Uri& uri) const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

// The process-wide factory.
TavFactory& GetTavFactory();

// Registers "yod" for "yod.rr" and "dds" for "dds.ps" in the process-wide
// factory; called by the application at start.
void RegisterDefaultBex();

}  // namespace orv::bex

// Names a generated type of this library to the middleware.
#define BEX_TYPE_TRAITS(TYPE, CLIENT, NAME)                                   \
    template <>                                                                 \
    struct orv::bex::BexTypeTraits<TYPE, CLIENT> {                              \
        static inline const std::string typeName = NAME;                        \
        static inline const std::string libName = "bexPlatform";                \
    }
