#pragma once

#include "bex/network/uri.hpp"
#include "tav/config/tavDataPointMetadataBase.hpp"
#include "tav/config/tavNodeContainer.hpp"

#include <memory>
#include <string>

namespace orv::config {

// Where the configuration service's records and metadata instances come
// from; the process installs one (an in-memory store until it does).
class TavConfigStore {
public:
    virtual ~TavConfigStore() = default;
    // Both raise TavPathNotFound for what the store does not hold.
    virtual std::shared_ptr<TavNodeContainer> RetrieveConfig(const std::string& uri) = 0;
    virtual std::shared_ptr<TavDataPointMetadataBase> RetrieveMetadata(const std::string& instanceName) = 0;
};

class TavConfigClient {
public:
    static std::shared_ptr<TavNodeContainer> RetrieveConfig(const std::string& uri);
    static std::shared_ptr<TavDataPointMetadataBase> RetrieveMetadata(const std::string& instanceName);

    // The record at uri when it is of class Record, otherwise empty; errors
    // of the retrieval reach the caller.
    template <typename Record>
    static std::shared_ptr<Record> GetConfigData(const std::string& uri) {
        return std::dynamic_pointer_cast<Record>(RetrieveConfig(uri));
    }
    template <typename Record>
    static std::shared_ptr<Record> GetConfigData(const network::uri& uri) {
        return GetConfigData<Record>(uri.string());
    }

    // Installs the store used from now on; an empty pointer restores the
    // in-memory store.
    static void SetStore(std::shared_ptr<TavConfigStore> store);
    static std::shared_ptr<TavConfigStore> GetStore();
};

}  // namespace orv::config
