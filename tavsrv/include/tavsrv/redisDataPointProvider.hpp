#pragma once

#include "tav/sild/redisConnection.hpp"
#include "tavsrv/tavSildDataPointProvider.hpp"

#include <memory>
#include <string>

namespace orv::sild {

// Data points in a Redis server: the default data source (alias empty, the
// process's default connection) or the external server of an alias.
class RedisDataPointProvider : public TavSildDataPointProvider,
                               public std::enable_shared_from_this<RedisDataPointProvider> {
public:
    // Slices of a raw value on an external server are at most this long.
    static constexpr std::size_t RAW_SLICE_BYTES = 512 * 1024;
    // How long replaced raw values stay readable when the expire policy
    // gives no time of its own (readers may still follow the old location).
    static constexpr std::int64_t RAW_GRACE_MS = 60000;

    RedisDataPointProvider();
    RedisDataPointProvider(std::string serverAlias, std::shared_ptr<RedisConnection> connection);

    std::shared_ptr<TavSildTypedDataBase> CreateNewDataPoint(
        const network::uri& uri, std::shared_ptr<orv::config::TavDataPointMetadataBase> metadata,
        std::shared_ptr<orv::config::classes::TavSildDataPointInfo> record) override;
    void WriteSerializedValue(const network::uri& uri, SerializeContext& context, const ExpirePolicy& policy) override;
    void WriteDataLocation(const network::uri& uri, SerializeContext& context) override;
    int WriteRawValue(const network::uri& uri, const std::string& key, const void* data, std::size_t size,
                      std::int64_t externalWriteValue, const ExpirePolicy& policy) override;
    std::shared_ptr<TavSildTypedDataBase> GetExistingDataPoint(const network::uri& uri, int kind,
                                                               DataPointOptions options) override;
    void ExpireOldRawValues(const network::uri& uri, const ExpirePolicy& policy, std::shared_ptr<void> unused) override;
    std::string LockDataPoint(const network::uri& uri, int lockSeconds, int waitSeconds) override;
    bool UnlockDataPoint(const network::uri& uri, const std::string& lockId) override;
    void Flush() override { Connection().Flush(); }

    // The value's text as stored in the "value" field of its hash.
    static std::string ValueText(common::TavBasicDataType type, const char* bytes, std::size_t size);

private:
    RedisConnection& Connection() { return m_connection ? *m_connection : DefaultConnection(); }
    std::shared_ptr<TavSildTypedDataBase> MakeDataPoint(const network::uri& uri, common::TavBasicDataType type);

    std::string m_alias;
    std::shared_ptr<RedisConnection> m_connection;
};

}  // namespace orv::sild
