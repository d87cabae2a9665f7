#pragma once

#include "tav/pvData/byteBuffer.hpp"
#include "tav/config/tavConfigClient.hpp"
#include "tav/sild/serializationUtil.hpp"
#include "tavbase/exceptions.hpp"
#include "tavsrv/mdSild.hpp"
#include "tavsrv/tavSildDataPointInfo.hpp"
#include "tavsrv/tavSildDataPointProvider.hpp"
#include "tavsrv/tavSildGlobal.hpp"
#include "tavsrv/tavSildProviderFactory.hpp"
#include "tavsrv/tavSildTypedDataBase.hpp"
#include "tavsrv/tavSildUtil.hpp"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace orv::sild {

// Name of the default metadata instance of each value type; the argument only
// selects the type.
template <typename T>
std::string GetDefaultMetaDataInstanceName(const T*) {
    if constexpr (std::is_same_v<T, int>) return "sild_default_int32";
    else if constexpr (std::is_same_v<T, float>) return "sild_default_float";
    else if constexpr (std::is_same_v<T, bool>) return "sild_default_bool";
    else {
        static_assert(std::is_same_v<T, std::string>, "int, float, bool and std::string data points only");
        return "sild_default_string";
    }
}

template <typename T>
constexpr common::TavBasicDataType BasicDataTypeOf() {
    if constexpr (std::is_same_v<T, int>) return common::TAV_INT32;
    else if constexpr (std::is_same_v<T, float>) return common::TAV_FLOAT;
    else if constexpr (std::is_same_v<T, bool>) return common::TAV_BOOL;
    else return common::TAV_STRING;
}

// A typed data point of the online database, made by its provider.
template <typename T>
class TavSildDataPoint : public TavSildTypedDataBase, public std::enable_shared_from_this<TavSildDataPoint<T>> {
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, float> || std::is_same_v<T, bool> ||
                      std::is_same_v<T, std::string>,
                  "int, float, bool and std::string data points only");

public:
    using Metadata = orv::config::classes::meta::MdSild<T>;
    using Record = orv::config::classes::TavSildDataPointInfo;

    TavSildDataPoint(orv::bex::Uri pointUri, std::shared_ptr<TavSildDataPointProvider> provider)
        : TavSildTypedDataBase(std::move(pointUri)),
          dataProvider(std::move(provider)),
          logger(log4cplus::Logger::getInstance("sild.datapoint")),
          announcementChannel(uri.path()) {}

    common::TavBasicDataType GetBasicDataType() const override { return BasicDataTypeOf<T>(); }

    // The point's configuration record, fetched once; empty when the service
    // holds a record of another class there (fetched again next time).
    std::shared_ptr<Record> GetDataPointInfo();

    // The point's metadata, fetched once; never empty.
    std::shared_ptr<Metadata> GetMetadata() const;

    // Checks, stores and announces one value; raises on failure. The value
    // must stay alive and unchanged during the call (it is not copied).
    void WriteValue(const T& value, std::int64_t timestamp, TavSildDpQuality quality, bool notificationOnly,
                    const std::string* serverAliasOverride);

    void WriteValueToExt(const std::string& serverAlias, const std::string& uuid, SerializeContext& context,
                         bool notificationOnly, const ExpirePolicy& policy);

    // Skips the permission and constraint checks and quality evaluation of
    // the next write that completes.
    void BypassChecksOnce() { bypassChecksOnce.store(true); }

private:
    template <typename Fetch>
    auto GuardedLookup(const char* function, const std::string& timeoutText, Fetch&& fetch) const;
    // The record at the point's configuration URI, from the service; empty
    // when it is of another class.
    std::shared_ptr<Record> FetchRecord() const;
    // The point's record; raises (naming function) when the service holds a
    // record of another class.
    std::shared_ptr<Record> RequireRecord(const char* function);
    void CheckWritePermission();
    void CheckConstraints(const T& value);
    std::string GetQualityExpression();
    // Announces the write that context describes: the value (or, for an
    // external write, its location) with valueType, or a bare notification.
    void Announce(const SerializeContext& context, TavSildPublishMessageType valueType, bool notificationOnly);

    std::shared_ptr<TavSildDataPointProvider> dataProvider;
    mutable std::shared_ptr<Metadata> metadataCache;
    mutable log4cplus::Logger logger;
    std::shared_ptr<Record> dataPointInfoCache;
    std::atomic<bool> bypassChecksOnce{false};
    std::mutex writeMutex;
    mutable std::mutex cacheMutex;
    std::string announcementChannel;
};

extern template class TavSildDataPoint<int>;
extern template class TavSildDataPoint<float>;
extern template class TavSildDataPoint<bool>;
extern template class TavSildDataPoint<std::string>;

}  // namespace orv::sild
