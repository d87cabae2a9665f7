/*
 * Keeps configuration records by URI and metadata by instance name, in two maps guarded by one
 * mutex. Lookups hand out the stored shared pointer and throw TavPathNotFound for an unknown key.
 */
#include "tav/config/tavConfigMemoryStore.hpp"

#include "tavbase/exceptions.hpp"

#include <stdexcept>

namespace orv::config {

std::shared_ptr<TavNodeContainer> TavConfigMemoryStore::RetrieveConfig(const std::string& uri) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_records.find(uri);
    if (it == m_records.end()) TAV_THROW(TavPathNotFound, "No configuration at " + uri);
    return it->second;
}

std::shared_ptr<TavDataPointMetadataBase> TavConfigMemoryStore::RetrieveMetadata(const std::string& instanceName) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_metadata.find(instanceName);
    if (it == m_metadata.end()) TAV_THROW(TavPathNotFound, "No metadata instance " + instanceName);
    return it->second;
}

void TavConfigMemoryStore::PutConfig(const std::string& uri, std::shared_ptr<TavNodeContainer> record) {
    const std::lock_guard lock(m_mutex);
    // Replaces any record already at that URI; a null record is stored as it is.
    m_records[uri] = std::move(record);
}

void TavConfigMemoryStore::RemoveConfig(const std::string& uri) {
    const std::lock_guard lock(m_mutex);
    // An unknown URI is ignored.
    m_records.erase(uri);
}

void TavConfigMemoryStore::PutMetadata(std::shared_ptr<TavDataPointMetadataBase> metadata) {
    if (!metadata) throw std::invalid_argument("Metadata instance must not be empty");
    const std::lock_guard lock(m_mutex);
    // Keyed by the instance's own name, so a second instance with that name replaces the first.
    m_metadata[metadata->getInstanceName()] = std::move(metadata);
}

}  // namespace orv::config
