/*
 * A process-wide settings holder, built on the first GetGlobalFactory call. Every accessor copies
 * its field while holding the shared mutex, so callers get a snapshot rather than a reference.
 */
#include "tavsrv/tavSildGlobal.hpp"

namespace orv::sild {

TavSildGlobal::TavSildGlobal() : dbConfiguration(std::make_shared<SildDbConfiguration>()) {}

TavSildGlobal::~TavSildGlobal() = default;

TavSildGlobal& TavSildGlobal::GetGlobalFactory() {
    static TavSildGlobal instance;
    return instance;
}

std::string TavSildGlobal::GetTargetConfigDataPointsUriPrefixInternal() {
    std::string prefix = "tav.config://";
    prefix += DataSourceName();
    {
        std::lock_guard lock(mutex);
        prefix += configDataPointsPath;
    }
    return prefix;
}

std::string TavSildGlobal::DataSourceName() {
    std::lock_guard lock(mutex);
    return dataSourceName;
}

std::int64_t TavSildGlobal::ExternalWriteValue() {
    std::lock_guard lock(mutex);
    return externalWriteValue;
}

std::int64_t TavSildGlobal::ExpireValue() {
    std::lock_guard lock(mutex);
    return expireValue;
}

}  // namespace orv::sild
