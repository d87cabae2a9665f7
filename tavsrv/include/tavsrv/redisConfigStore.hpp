#pragma once

#include "tav/config/tavConfigClient.hpp"
#include "tav/sild/sildTypes.hpp"
#include "tavsrv/tavSildDataPointInfo.hpp"

#include <map>
#include <memory>
#include <string>

namespace orv::config {
class TavDataPointMetadataBase;
}

namespace orv::sild {

// The configuration service's records and metadata instances, kept in the
// online database's Redis server (the process's default connection).
// Records: hash "config:" + the configuration URI's path, its field "class"
// naming the record class, the other fields its attributes. Metadata: hash
// "config:/metadata/" + instance name (see redis_keys::Metadata).
class RedisConfigStore : public orv::config::TavConfigStore {
public:
    // TavPathNotFound when nothing is stored there; orv::bex::TimeoutException
    // when the server does not answer in time, TavConfigException when it
    // cannot be reached otherwise.
    std::shared_ptr<orv::config::TavNodeContainer> RetrieveConfig(const std::string& uri) override;
    std::shared_ptr<orv::config::TavDataPointMetadataBase> RetrieveMetadata(const std::string& instanceName) override;

    // Stores the record of a data point governed by the metadata (its
    // instance name and whether its limits are enforced) and returns it.
    static std::shared_ptr<orv::config::classes::TavSildDataPointInfo> PutDataPointInfo(
        const std::string& configPath, const orv::config::TavDataPointMetadataBase& metadata,
        const TavSildDpCreateContext& context);

    static void RemoveConfig(const std::string& configPath);

    // Stores a metadata instance (of a value type this store can rebuild)
    // with the attributes of its record; replace = false keeps an existing one.
    static void PutMetadata(const orv::config::TavDataPointMetadataBase& metadata,
                            const std::map<std::string, std::string>& attributes, bool replace);

    // Stores the default metadata instance of every data-point value type
    // that the server does not hold yet, in one round trip.
    static void SeedDefaultMetadata();
};

}  // namespace orv::sild
