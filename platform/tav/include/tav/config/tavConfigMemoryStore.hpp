/*
 * Keeps configuration records by URI and metadata instances by instance name in two maps, and
 * serves both through the TavConfigStore interface that TavConfigClient falls back to whenever no
 * other store is installed.
 */
#pragma once

#include "tav/config/tavConfigClient.hpp"

#include <map>
#include <mutex>

namespace orv::config {

// Records and metadata instances held in the process.
class TavConfigMemoryStore : public TavConfigStore {
public:
    std::shared_ptr<TavNodeContainer> RetrieveConfig(const std::string& uri) override;
    std::shared_ptr<TavDataPointMetadataBase> RetrieveMetadata(const std::string& instanceName) override;

    void PutConfig(const std::string& uri, std::shared_ptr<TavNodeContainer> record);
    void RemoveConfig(const std::string& uri);
    void PutMetadata(std::shared_ptr<TavDataPointMetadataBase> metadata);

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<TavNodeContainer>> m_records;
    std::map<std::string, std::shared_ptr<TavDataPointMetadataBase>> m_metadata;
};

}  // namespace orv::config
