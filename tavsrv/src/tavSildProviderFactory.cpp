/*
 * A process-wide cache of data point providers, guarded by one mutex. The regular provider lives
 * under a fixed integer key and is created lazily. External providers are keyed by server alias;
 * on first use, the alias is resolved to a host:port through a Redis hash, and a provider with its
 * own connection is built. The setters replace or drop cached entries, for example to inject
 * providers or force a fresh lookup.
 */
#include "tavsrv/tavSildProviderFactory.hpp"

#include "tav/sild/redisKeys.hpp"
#include "tavbase/exceptions.hpp"
#include "tavsrv/redisDataPointProvider.hpp"
#include "tavsrv/tavSildUtil.hpp"

namespace orv::sild {

namespace {
// The only integer key this file ever uses.
constexpr std::uint64_t DEFAULT_DATA_SOURCE_KEY = 0;
}

TavSildProviderFactory& TavSildProviderFactory::GetFactory() {
    static TavSildProviderFactory factory;
    return factory;
}

TavSildProviderFactory::~TavSildProviderFactory() = default;

// The URI is ignored, so every caller shares the same regular provider.
std::shared_ptr<TavSildDataPointProvider> TavSildProviderFactory::GetRegularDataPointProviderInternal(
    const network::uri&) {
    std::lock_guard lock(mutex);
    // operator[] inserts an empty pointer when the key is absent, and the next line fills it.
    auto& provider = integerKeyedProviders[DEFAULT_DATA_SOURCE_KEY];
    if (!provider) provider = std::make_shared<RedisDataPointProvider>();
    return provider;
}

std::shared_ptr<TavSildDataPointProvider> TavSildProviderFactory::GetExternalDataPointProviderInternal(
    const std::string& serverAlias) {
    std::lock_guard lock(mutex);
    // A cached provider is returned without touching Redis. The mutex stays held through the HGET,
    // so concurrent misses for one alias build only one provider.
    if (const auto it = namedProviders.find(serverAlias); it != namedProviders.end()) return it->second;
    const auto reply = DefaultConnection().Command({"HGET", redis_keys::Servers(), serverAlias});
    // A nil reply means the alias is not a field of the servers hash.
    if (reply.IsNil()) {
        SILD_THROW_IN("GetExternalDataPointProviderInternal", TavSildException,
                      "No external server is registered for alias " + serverAlias + " (hash " + redis_keys::Servers() +
                          ")");
    }
    // The last colon splits host from port, so "a:b:6379" gives host "a:b" and port 6379. A colon
    // at index 0 means an empty host and is rejected. If stoi cannot parse the port, its exception
    // is caught and rethrown as TavSildException.
    const auto colon = reply.str.rfind(':');
    RedisEndpoint endpoint;
    try {
        if (colon == std::string::npos || colon == 0) throw std::invalid_argument("no port");
        endpoint.host = reply.str.substr(0, colon);
        endpoint.port = std::stoi(reply.str.substr(colon + 1));
    } catch (const std::exception&) {
        SILD_THROW_IN("GetExternalDataPointProviderInternal", TavSildException,
                      "External server of alias " + serverAlias + " is not host:port: " + reply.str);
    }
    // The new connection reuses the default connection's timeout.
    auto provider = std::make_shared<RedisDataPointProvider>(
        serverAlias, std::make_shared<RedisConnection>(endpoint, DefaultConnection().Timeout()));
    namedProviders[serverAlias] = provider;
    return provider;
}

void TavSildProviderFactory::SetRegularProvider(std::shared_ptr<TavSildDataPointProvider> provider) {
    std::lock_guard lock(mutex);
    integerKeyedProviders[DEFAULT_DATA_SOURCE_KEY] = std::move(provider);
}

void TavSildProviderFactory::SetExternalProvider(const std::string& serverAlias,
                                                 std::shared_ptr<TavSildDataPointProvider> provider) {
    std::lock_guard lock(mutex);
    // A null provider removes the alias, so the next lookup queries Redis again.
    if (provider) namedProviders[serverAlias] = std::move(provider);
    else namedProviders.erase(serverAlias);
}

}  // namespace orv::sild
