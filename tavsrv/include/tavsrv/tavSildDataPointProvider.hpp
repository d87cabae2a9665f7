#pragma once

#include "bex/uri.hpp"
#include "tav/sild/sildTypes.hpp"
#include "tavsrv/tavSildTypedDataBase.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orv::config {
class TavDataPointMetadataBase;
namespace classes {
class TavSildDataPointInfo;
}
}  // namespace orv::config

namespace orv::sild {

// Stores data points: the regular provider in the default data source, an
// external provider on the server of one alias.
class TavSildDataPointProvider {
public:
    virtual ~TavSildDataPointProvider() = default;

    // The data point object of a new point with the given metadata and record.
    virtual std::shared_ptr<TavSildTypedDataBase> CreateNewDataPoint(
        const network::uri& uri, std::shared_ptr<orv::config::TavDataPointMetadataBase> metadata,
        std::shared_ptr<orv::config::classes::TavSildDataPointInfo> record) = 0;

    virtual void WriteSerializedValue(const network::uri& uri, SerializeContext& context,
                                      const ExpirePolicy& policy) = 0;

    virtual void WriteDataLocation(const network::uri& uri, SerializeContext& context) = 0;

    // Stores bytes in slices under key; returns the number of slices.
    virtual int WriteRawValue(const network::uri& uri, const std::string& key, const void* data, std::size_t size,
                              std::int64_t externalWriteValue, const ExpirePolicy& policy) = 0;

    virtual std::shared_ptr<TavSildTypedDataBase> GetExistingDataPoint(const network::uri& uri, int kind,
                                                                       DataPointOptions options) = 0;

    virtual void ExpireOldRawValues(const network::uri& uri, const ExpirePolicy& policy,
                                    std::shared_ptr<void> unused) = 0;

    // Returns the token that unlocks; waits at most waitSeconds.
    virtual std::string LockDataPoint(const network::uri& uri, int lockSeconds, int waitSeconds) = 0;

    // True when the lock was held with this token and is now released.
    virtual bool UnlockDataPoint(const network::uri& uri, const std::string& lockId) = 0;

    // Sends what the calling thread's writes have left queued, if anything.
    virtual void Flush() {}
};

}  // namespace orv::sild
