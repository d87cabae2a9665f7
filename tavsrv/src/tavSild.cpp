/*
 * Connects the online database to the default Redis connection and answers existence and metadata
 * lookups through it. Connect must run first: it sets the timeout, pings the server, and installs
 * a RedisConfigStore unless one is already set. It then seeds the default metadata instances.
 */
#include "tavsrv/tavSild.hpp"

#include "tav/sild/redisConnection.hpp"
#include "tav/sild/redisKeys.hpp"
#include "tavsrv/redisConfigStore.hpp"

#include <unistd.h>

namespace orv::sild {

TavSild::TavSild() : logger(log4cplus::Logger::getInstance("sild")) {}

// A failed ping returns null before the configuration store is touched. An existing
// RedisConfigStore is kept rather than replaced.
std::shared_ptr<TavSild> TavSild::Connect(std::chrono::milliseconds timeout) {
    auto& connection = DefaultConnection();
    connection.SetTimeout(timeout);
    if (!connection.Ping()) return nullptr;
    if (!std::dynamic_pointer_cast<RedisConfigStore>(orv::config::TavConfigClient::GetStore()))
        orv::config::TavConfigClient::SetStore(std::make_shared<RedisConfigStore>());
    RedisConfigStore::SeedDefaultMetadata();
    return std::make_shared<TavSild>();
}

// A point counts as existing when its configuration hash exists, and a stored value alone does not
// count.
bool TavSild::DataPointExists(const orv::bex::Uri& uri) const {
    const auto lookup = TavSildUtil::MakeSildUri(uri);
    const auto configUri = TavSildUtil::ConfigUriOf(lookup);
    return DefaultConnection().Command({"EXISTS", redis_keys::Config(configUri.path())}).integer == 1;
}

// A missing instance that is not a default returns null. A missing default instance is reseeded
// and looked up once more.
std::shared_ptr<orv::config::TavDataPointMetadataBase> TavSild::GetMetaDataByInstanceName(
    const std::string& name) const {
    try {
        return orv::config::TavConfigClient::RetrieveMetadata(name);
    } catch (const orv::config::TavPathNotFound&) {
    }
    // A server that lost its data (restarted without persistence) gets its
    // default instances back, so that creation keeps working.
    const bool isDefault = name == GetDefaultMetaDataInstanceName<int>(nullptr) ||
                           name == GetDefaultMetaDataInstanceName<float>(nullptr) ||
                           name == GetDefaultMetaDataInstanceName<bool>(nullptr) ||
                           name == GetDefaultMetaDataInstanceName<std::string>(nullptr);
    if (!isDefault) return nullptr;
    RedisConfigStore::SeedDefaultMetadata();
    try {
        return orv::config::TavConfigClient::RetrieveMetadata(name);
    } catch (const orv::config::TavPathNotFound&) {
        return nullptr;
    }
}

// The creator is "host:pid". The zeroed buffer and the size minus one keep the host name
// terminated even when gethostname truncates it.
TavSildDpCreateContext TavSild::GetDataPointCreateContext() const {
    char host[256] = {};
    gethostname(host, sizeof(host) - 1);
    return {std::string(host) + ":" + std::to_string(getpid()), TavSildUtil::Now()};
}

}  // namespace orv::sild
