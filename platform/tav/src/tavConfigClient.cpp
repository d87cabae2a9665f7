/*
 * Holds one process-wide configuration store behind a mutex and forwards configuration and
 * metadata lookups to it. The store is an in-memory one until SetStore replaces it.
 */
#include "tav/config/tavConfigClient.hpp"

#include "tav/config/tavConfigMemoryStore.hpp"

#include <mutex>

namespace orv::config {

namespace {
std::mutex& StoreMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<TavConfigStore>& Store() {
    static std::shared_ptr<TavConfigStore> store = std::make_shared<TavConfigMemoryStore>();
    return store;
}
}  // namespace

std::shared_ptr<TavConfigStore> TavConfigClient::GetStore() {
    const std::lock_guard lock(StoreMutex());
    // Returns a copy of the pointer, so a caller keeps the store it got even after SetStore
    // replaces it.
    return Store();
}

void TavConfigClient::SetStore(std::shared_ptr<TavConfigStore> store) {
    const std::lock_guard lock(StoreMutex());
    // A null store resets to a fresh, empty memory store.
    Store() = store ? std::move(store) : std::make_shared<TavConfigMemoryStore>();
}

std::shared_ptr<TavNodeContainer> TavConfigClient::RetrieveConfig(const std::string& uri) {
    // The lock is released before the lookup runs.
    return GetStore()->RetrieveConfig(uri);
}

std::shared_ptr<TavDataPointMetadataBase> TavConfigClient::RetrieveMetadata(const std::string& instanceName) {
    return GetStore()->RetrieveMetadata(instanceName);
}

}  // namespace orv::config
