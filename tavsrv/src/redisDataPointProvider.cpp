/*
 * Stores data-point values in Redis and creates typed data points bound to this provider. A value
 * held on the default source is a per-point hash with the value as text plus type, timestamp,
 * quality and location fields. A value held externally is split into numbered slices in a raw
 * hash, its key is appended to a per-point raw index, and the point's hash records only the
 * location key. A per-point lock key holding a random token serialises location writes.
 * ExpireOldRawValues retires the raw value the previous location named.
 */
#include "tavsrv/redisDataPointProvider.hpp"

#include "tav/sild/redisKeys.hpp"
#include "tavsrv/tavSildDataPoint.hpp"

#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

namespace orv::sild {

namespace {

// Deletes the lock only when it still holds the caller's token, so that a
// lock that expired and was taken by another writer is never released here.
constexpr const char* COMPARE_AND_DELETE =
    "if redis.call('get', KEYS[1]) == ARGV[1] then return redis.call('del', KEYS[1]) else return 0 end";

// Copies at most sizeof(V) bytes into a zero-initialised V. A buffer shorter than V leaves the
// remaining bytes zero, and a longer one is cut.
template <typename V>
V Read(const char* bytes, std::size_t size) {
    V value{};
    std::memcpy(&value, bytes, std::min(size, sizeof(V)));
    return value;
}

// Writes two lowercase digits per byte, high nibble first, so byte 0x3c becomes "3c" and the
// result is always twice the input length.
std::string Hex(const char* bytes, std::size_t size) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0xf];
    }
    return out;
}

}  // namespace

RedisDataPointProvider::RedisDataPointProvider() = default;

RedisDataPointProvider::RedisDataPointProvider(std::string serverAlias, std::shared_ptr<RedisConnection> connection)
    : m_alias(std::move(serverAlias)), m_connection(std::move(connection)) {}

// Renders the value bytes as the text stored in the hash's "value" field. A bool is true when its
// first byte is non-zero, and an empty buffer gives "false". An int32 holding 42 gives "42", a
// string is copied as is, and any other type is written as hex.
std::string RedisDataPointProvider::ValueText(common::TavBasicDataType type, const char* bytes, std::size_t size) {
    switch (type) {
        case common::TAV_BOOL:
            return size >= 1 && bytes[0] != 0 ? "true" : "false";
        case common::TAV_INT32:
            return std::to_string(Read<std::int32_t>(bytes, size));
        case common::TAV_FLOAT: {
            char text[32];
            // to_chars without a format yields the shortest text that reads back to the same
            // float, and 32 characters are more than any float needs.
            const auto result = std::to_chars(text, text + sizeof(text), Read<float>(bytes, size));
            return std::string(text, result.ptr);
        }
        case common::TAV_STRING:
            return std::string(bytes, size);
        default:
            return Hex(bytes, size);
    }
}

// shared_from_this requires that the provider is owned by a shared_ptr, and every data point made
// here holds a reference to it. Only the four listed types have a data point class, and any other
// type throws.
std::shared_ptr<TavSildTypedDataBase> RedisDataPointProvider::MakeDataPoint(const network::uri& uri,
                                                                          common::TavBasicDataType type) {
    auto self = shared_from_this();
    switch (type) {
        case common::TAV_INT32:
            return std::make_shared<TavSildDataPoint<int>>(uri, self);
        case common::TAV_FLOAT:
            return std::make_shared<TavSildDataPoint<float>>(uri, self);
        case common::TAV_BOOL:
            return std::make_shared<TavSildDataPoint<bool>>(uri, self);
        case common::TAV_STRING:
            return std::make_shared<TavSildDataPoint<std::string>>(uri, self);
        default:
            SILD_THROW_IN("MakeDataPoint", TavSildException,
                          "No data point of type " + common::basicDataTypeToString(type) + " for uri:" + uri.string());
    }
}

// The info record is not used, and the metadata's type alone selects the class.
std::shared_ptr<TavSildTypedDataBase> RedisDataPointProvider::CreateNewDataPoint(
    const network::uri& uri, std::shared_ptr<orv::config::TavDataPointMetadataBase> metadata,
    std::shared_ptr<orv::config::classes::TavSildDataPointInfo>) {
    if (!metadata) SILD_THROW_IN("CreateNewDataPoint", TavSildException, "No metadata for uri:" + uri.string());
    return MakeDataPoint(uri, static_cast<common::TavBasicDataType>(metadata->getType()));
}

// A missing buffer stores an empty value. The empty locationKey and a numSlices of "0" mark the
// value as held inline, overwriting any external location recorded earlier.
void RedisDataPointProvider::WriteSerializedValue(const network::uri& uri, SerializeContext& context,
                                                  const ExpirePolicy& policy) {
    const char* bytes = context.valueBuffer ? context.valueBuffer->getBuffer() : nullptr;
    const std::size_t size = context.valueBuffer ? context.valueBuffer->getSize() : 0;
    const std::string key = redis_keys::Value(uri.path());
    // Deferred: the announcement that follows carries it in the same exchange.
    Connection().Defer({"HSET", key, "value", ValueText(context.dataType, bytes, size), "type",
                        common::basicDataTypeToString(context.dataType), "timestamp",
                        std::to_string(context.timestamp), "quality", std::to_string(context.quality), "location",
                        std::to_string(context.dataLocation), "locationKey", "", "numSlices", "0", "traceContext",
                        context.traceContext});
    // Expiry is set only for an active policy with a positive value in milliseconds, so the value
    // otherwise stays until overwritten.
    if (policy.active && policy.value > 0) Connection().Defer({"PEXPIRE", key, std::to_string(policy.value)});
}

void RedisDataPointProvider::WriteDataLocation(const network::uri& uri, SerializeContext& context) {
    // Not deferred: it is written under the point's lock, and a failure must
    // surface here, before the unlock.
    Connection().Command({"HSET", redis_keys::Value(uri.path()), "value", "", "type",
                        common::basicDataTypeToString(context.dataType), "timestamp",
                        std::to_string(context.timestamp), "quality", std::to_string(context.quality), "location",
                        std::to_string(context.dataLocation), "locationKey", context.dataLocationKey, "numSlices",
                        std::to_string(context.numSlices), "traceContext", context.traceContext});
}

// The value is cut into slices of at most RAW_SLICE_BYTES, numbered from 0. A size of 2.5 ×
// RAW_SLICE_BYTES gives full slices 0 and 1 and a half slice 2, and returns 3. The do-while always
// writes at least one slice, so an empty value stores slice "0" as an empty string and returns 1.
// The ExpirePolicy argument is not used here.
int RedisDataPointProvider::WriteRawValue(const network::uri& uri, const std::string& key, const void* data,
                                          std::size_t size, std::int64_t externalWriteValue, const ExpirePolicy&) {
    const auto* bytes = static_cast<const char*>(data);
    const std::string rawKey = redis_keys::Raw(TavSildUtil::ConstructDataLocationKey(m_alias, key));
    RedisCommand slices{"HSET", rawKey};
    int count = 0;
    std::size_t offset = 0;
    do {
        // size - offset cannot wrap below zero, because the loop stops once offset reaches size.
        const std::size_t length = std::min(RAW_SLICE_BYTES, size - offset);
        slices.push_back(std::to_string(count++));
        slices.push_back(length != 0 ? std::string(bytes + offset, length) : std::string());
        offset += length;
    } while (offset < size);
    // The raw hash is keyed by alias plus key, while the index is keyed by alias plus path and
    // lists the bare key. ExpireOldRawValues relies on this when it strips the alias before LREM.
    std::vector<RedisCommand> commands{slices, {"RPUSH", redis_keys::RawIndex(m_alias + ":" + uri.path()), key}};
    if (externalWriteValue > 0) commands.push_back({"PEXPIRE", rawKey, std::to_string(externalWriteValue)});
    // A pipeline is not a transaction, so commands that succeeded before an error reply are not
    // undone when it throws.
    for (const auto& reply : Connection().Pipeline(commands))
        if (reply.IsError()) throw RedisError("Writing raw value of " + uri.string() + ": " + reply.str);
    return count;
}

// A stored "type" field decides the class. Without it the type is taken from the configuration
// record's metadata, and only a not-found error is swallowed on that path.
std::shared_ptr<TavSildTypedDataBase> RedisDataPointProvider::GetExistingDataPoint(const network::uri& uri, int,
                                                                                 DataPointOptions) {
    const auto reply = Connection().Command({"HGET", redis_keys::Value(uri.path()), "type"});
    if (!reply.IsNil()) return MakeDataPoint(uri, common::basicDataTypeFromString(reply.str));
    // No value stored yet (or it was lost): the type is the metadata's.
    const auto configUri = TavSildUtil::ConfigUriOf(uri);
    std::shared_ptr<orv::config::TavDataPointMetadataBase> metadata;
    try {
        const auto record = orv::config::TavConfigClient::GetConfigData<orv::config::classes::TavSildDataPointInfo>(
            configUri.string());
        if (record) metadata = orv::config::TavConfigClient::RetrieveMetadata(record->get_metaDataInstanceName());
    } catch (const orv::config::TavPathNotFound&) {
    }
    if (!metadata) SILD_THROW_IN("GetExistingDataPoint", TavSildDpUndefinedException, uri.string());
    return MakeDataPoint(uri, static_cast<common::TavBasicDataType>(metadata->getType()));
}

void RedisDataPointProvider::ExpireOldRawValues(const network::uri& uri, const ExpirePolicy& policy,
                                                std::shared_ptr<void>) {
    // Only the raw value that the point's location names now is replaced by
    // this write (the caller holds the point's lock until its location is
    // written). Other keys in the index may belong to writers of the same
    // point that have stored their raw value and wait for the lock: their
    // values must outlive this write.
    const std::string current =
        DefaultConnection().Command({"HGET", redis_keys::Value(uri.path()), "locationKey"}).str;
    const std::string prefix = m_alias + ":";
    // A location that does not start with this alias plus ":", or has nothing after it, is not
    // this provider's. That covers an empty key from an inline value, and nothing is expired then.
    // With alias "a" and location "a:k1", the raw key of "a:k1" gets the grace expiry and LREM
    // removes every "k1" from the index.
    if (current.size() <= prefix.size() || current.compare(0, prefix.size(), prefix) != 0) return;
    // PEXPIRE, not DEL, keeps the old slices readable for the grace period instead of removing
    // them at once.
    const std::int64_t grace = policy.active && policy.value > 0 ? policy.value : RAW_GRACE_MS;
    for (const auto& reply : Connection().Pipeline(
             {{"PEXPIRE", redis_keys::Raw(current), std::to_string(grace)},
              {"LREM", redis_keys::RawIndex(m_alias + ":" + uri.path()), "0", current.substr(prefix.size())}}))
        if (reply.IsError()) throw RedisError("Expiring the raw value of " + uri.string() + ": " + reply.str);
}

// SET NX takes the lock only when the key is absent, and EX expires it after lockSeconds, so a
// holder that never unlocks blocks others for at most that long. A nil reply means another token
// holds the lock. Attempts repeat every 10 ms, and the deadline is checked after each one, so a
// waitSeconds of 0 still gives one try. The returned token is needed to unlock.
std::string RedisDataPointProvider::LockDataPoint(const network::uri& uri, int lockSeconds, int waitSeconds) {
    const std::string key = redis_keys::Lock(uri.path());
    const std::string token = orv::common::util::CreateUUID();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    for (;;) {
        const auto reply = Connection().Command({"SET", key, token, "NX", "EX", std::to_string(lockSeconds)});
        if (!reply.IsNil()) return token;
        if (std::chrono::steady_clock::now() >= deadline) {
            SILD_THROW_IN("LockDataPoint", TavSildTimeoutException,
                          "Data point " + uri.string() + " stayed locked for " + std::to_string(waitSeconds) + " s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Returns true only when the script deleted the key, meaning it still held this token. A lock that
// expired or was taken by another writer gives false and is left in place.
bool RedisDataPointProvider::UnlockDataPoint(const network::uri& uri, const std::string& lockId) {
    const auto reply = Connection().Command({"EVAL", COMPARE_AND_DELETE, "1", redis_keys::Lock(uri.path()), lockId});
    return reply.integer == 1;
}

}  // namespace orv::sild
