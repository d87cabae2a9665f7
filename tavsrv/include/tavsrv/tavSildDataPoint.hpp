#pragma once

#include "epics/pvData/byteBuffer.hpp"
#include "tav/config/tavConfigClient.hpp"
#include "tav/sild/serializationUtil.hpp"
#include "tavsrv/exceptions.hpp"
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
    void CheckWritePermission();
    void CheckConstraints(const T& value);
    std::string GetQualityExpression();
    void Announce(SerializeContext& context, TavSildPublishMessageType valueType, bool notificationOnly);

    std::shared_ptr<TavSildDataPointProvider> dataProvider;
    mutable std::shared_ptr<Metadata> metadataCache;
    mutable log4cplus::Logger logger;
    std::shared_ptr<Record> dataPointInfoCache;
    std::atomic<bool> bypassChecksOnce{false};
    std::mutex writeMutex;
    mutable std::mutex cacheMutex;
    std::string announcementChannel;
};

// Maps configuration-service failures of the two lookups to online-database
// errors, one DEBUG line each.
template <typename T>
template <typename Fetch>
auto TavSildDataPoint<T>::GuardedLookup(const char* function, const std::string& timeoutText, Fetch&& fetch) const {
    try {
        return fetch();
    } catch (const orv::config::TavPathNotFound& e) {
        LOG4CPLUS_DEBUG(logger, "Configuration not found: " << e.what());
        SILD_THROW_IN(function, TavSildDpUndefinedException, uri.string());
    } catch (const orv::config::TavConfigException& e) {
        const std::string line = std::string("Unexpected config exception occurred: ") + e.what();
        LOG4CPLUS_DEBUG(logger, line);
        SILD_THROW_IN(function, TavSildStorageError, line);
    } catch (const orv::bex::TimeoutException&) {
        LOG4CPLUS_DEBUG(logger, timeoutText);
        SILD_THROW_IN(function, TavSildTimeoutException, timeoutText);
    } catch (const std::exception& e) {
        const std::string line = std::string("Unknown error occurred ") + e.what();
        LOG4CPLUS_DEBUG(logger, line);
        SILD_THROW_IN(function, TavSildStorageError, line);
    }
}

template <typename T>
std::shared_ptr<typename TavSildDataPoint<T>::Record> TavSildDataPoint<T>::GetDataPointInfo() {
    std::lock_guard lock(cacheMutex);
    if (dataPointInfoCache) return dataPointInfoCache;
    return GuardedLookup(
        "GetDataPointInfo",
        "Timeout while trying to connect to config server and retrieving data point info for " + uri.string() +
            " .Check the config service settings",
        [this] {
            const auto configUri = TavSildUtil::ConfigUriOf(uri);
            LOG4CPLUS_TRACE(logger, "Retrieving configuration data  " << configUri.string()
                                                                       << " for data point uri: " << uri.string());
            dataPointInfoCache = orv::config::TavConfigClient::GetConfigData<Record>(configUri.string());
            return dataPointInfoCache;
        });
}

template <typename T>
std::shared_ptr<typename TavSildDataPoint<T>::Metadata> TavSildDataPoint<T>::GetMetadata() const {
    std::lock_guard lock(cacheMutex);
    if (metadataCache) return metadataCache;
    return GuardedLookup(
        "GetMetadata",
        "Timeout while trying to connect to config server and retrieving configuration for " + uri.string() +
            " .Check the config service settings",
        [this] {
            const auto configUri = TavSildUtil::ConfigUriOf(uri);
            LOG4CPLUS_TRACE(logger, "Retrieving configuration data  " << configUri.string()
                                                                       << " for data point uri: " << uri.string());
            const auto record = orv::config::TavConfigClient::GetConfigData<Record>(configUri.string());
            // A record of another class has no instance name to follow.
            if (!record) {
                SILD_THROW_IN("GetMetadata", TavSildException,
                              "The configuration at " + configUri.string() + " is not a data point record");
            }
            const auto instanceName = record->get_metaDataInstanceName();
            LOG4CPLUS_TRACE(logger, "Retrieving metadata " << instanceName << " for data point uri: " << uri.string());
            auto typed = std::dynamic_pointer_cast<Metadata>(
                orv::config::TavConfigClient::RetrieveMetadata(instanceName));
            if (!typed) {
                LOG4CPLUS_ERROR(logger, "Casting meta data to the correct type failed for data point: " << uri.string());
                SILD_THROW_IN("GetMetadata", TavSildInvalidTypeException);
            }
            metadataCache = typed;
            return typed;
        });
}

template <typename T>
void TavSildDataPoint<T>::CheckWritePermission() {
    constexpr const char* FN = "CheckWritePermission";
    if (!TavSildGlobal::GetGlobalFactory().formulaCheckEnabled.load()) return;
    std::string formula;
    try {
        formula = GetMetadata()->get_formula();
    } catch (const orv::config::TavPathNotFound&) {
        LOG4CPLUS_DEBUG(logger, "Could not obtain formula from meta data for data point uri: "
                                    << uri.string() << ". Formula is considered empty.");
    } catch (const std::exception& e) {
        const std::string line = std::string("Unknown error occurred ") + e.what();
        LOG4CPLUS_DEBUG(logger, line);
        SILD_THROW_IN(FN, TavSildException, line);
    }
    if (!formula.empty()) SILD_THROW_IN(FN, TavSildIllegalOperationException);
}

template <typename T>
void TavSildDataPoint<T>::CheckConstraints(const T& value) {
    constexpr const char* FN = "CheckConstraints";
    const auto metadata = GetMetadata();
    try {
        metadata->validate(value);
    } catch (const orv::config::TavConfigLimitOutOfBoundsException&) {
        SILD_THROW_IN(FN, TavSildDpConstraintsException, uri.string());
    } catch (const orv::config::TavConfigException& e) {
        const std::string line = std::string("Unexpected config exception occurred: ") + e.what();
        LOG4CPLUS_DEBUG(logger, line);
        SILD_THROW_IN(FN, TavSildException, line);
    }
}

template <typename T>
std::string TavSildDataPoint<T>::GetQualityExpression() {
    try {
        const auto metadata = GetMetadata();
        const auto& record = metadata->getConfiguration();
        if (!record) throw orv::config::TavPathNotFound("Metadata has no configuration record");
        return record->getValueInternal("qualityExpression", std::string());
    } catch (const orv::config::TavPathNotFound&) {
        LOG4CPLUS_DEBUG(logger, "Could not obtain quality expression from meta data for data point uri: "
                                    << uri.string() << ". Will be empty");
        return "";
    } catch (const std::exception& e) {
        const std::string line = std::string("Unknown error occurred ") + e.what();
        LOG4CPLUS_DEBUG(logger, line);
        SILD_THROW_IN("GetQualityExpression", TavSildException, line);
    }
}

template <typename T>
void TavSildDataPoint<T>::Announce(SerializeContext& context, TavSildPublishMessageType valueType,
                                   bool notificationOnly) {
    bool notify = notificationOnly;
    if (!notify) {
        const auto record = GetDataPointInfo();
        if (!record) SILD_THROW_IN("WriteValue", TavSildException, "No configuration record for data point " + uri.string());
        notify = record->get_isSubscriptionNotificationOnly();
    }
    if (!notify) {
        LOG4CPLUS_TRACE(logger, "Publishing data point value for data point uri: "
                                    << uri.string() << " to announcement channel: " << uri.string());
        auto buffer = TavSildSerializationUtil::SerializeDp(context);
        TavSildSerializationUtil::SerializePublishMessage(valueType, *buffer);
        TavSildUtil::PublishMessage(announcementChannel, std::string_view(buffer->getBuffer(), buffer->getSize()),
                                    logger);
        return;
    }
    LOG4CPLUS_TRACE(logger, "Publishing data point value NOTIFICATION for data point uri: "
                                << uri.string() << " to announcement channel: " << uri.string());
    static const std::string empty;
    auto buffer = TavSildSerializationUtil::SerializeDp(context.dataType, empty.data(), 1, 1, context.timestamp,
                                                        context.quality, context.dataLocation, context.traceContext);
    TavSildSerializationUtil::SerializePublishMessage(NOTIFICATION, *buffer);
    TavSildUtil::PublishMessage(announcementChannel, std::string_view(buffer->getBuffer(), buffer->getSize()), logger);
}

template <typename T>
void TavSildDataPoint<T>::WriteValue(const T& value, std::int64_t timestamp, TavSildDpQuality quality,
                                     bool notificationOnly, const std::string* serverAliasOverride) {
    std::lock_guard writeLock(writeMutex);
    LOG4CPLUS_TRACE(logger, "Writing value for data point uri: " << uri.string());
    auto& settings = TavSildGlobal::GetGlobalFactory();
    if (!settings.writeEnabled.load()) SILD_THROW_IN("WriteValue", TavSildWriteDisabledException);
    const bool bypass = bypassChecksOnce.load();
    if (!bypass) {
        CheckWritePermission();
        CheckConstraints(value);
    }

    const char* bytes = nullptr;
    std::size_t size = 0;
    if constexpr (std::is_same_v<T, std::string>) {
        bytes = value.data();
        size = value.size();
    } else {
        bytes = reinterpret_cast<const char*>(&value);
        size = sizeof(T);
    }
    SerializeContext context;
    context.dataType = static_cast<common::TavBasicDataType>(11);
    context.timestamp = timestamp;
    context.quality = quality;
    context.dataLocation = DEFAULT_DATA_SOURCE;
    context.valueSize = size;
    context.elementCount = 1;
    // Wraps the caller's bytes; the buffer never writes through them.
    context.valueBuffer = std::make_unique<epics::pvData::ByteBuffer>(const_cast<char*>(bytes), size);
    context.byteSize = context.valueBuffer->getSize();

    const std::string qualityExpression = GetQualityExpression();
    const auto record = GetDataPointInfo();
    if (!record) SILD_THROW_IN("WriteValue", TavSildException, "No configuration record for data point " + uri.string());
    const std::string alias = record->get_serverAlias();
    LOG4CPLUS_TRACE(logger, "Server alias is " << alias << " and was overridden: " << (serverAliasOverride ? 1 : 0)
                                               << " for data point uri: " << uri.string());
    context.dataType = static_cast<common::TavBasicDataType>(GetMetadata()->getType());

    const bool evaluate = !qualityExpression.empty() && !bypass;
    if (evaluate) {
        LOG4CPLUS_TRACE(logger, "Writing value for data point uri: " << uri.string() << " WITH calc node quality evaluation");
    } else {
        LOG4CPLUS_TRACE(logger, "Writing value for data point uri: " << uri.string() << " with NO calc node quality evaluation");
    }
    if (!alias.empty()) {
        const ExpirePolicy policy{true, settings.ExpireValue()};
        WriteValueToExt(alias, orv::common::util::CreateUUID(), context, notificationOnly, policy);
    } else {
        const ExpirePolicy policy = evaluate ? ExpirePolicy{false, 0} : ExpirePolicy{true, settings.ExpireValue()};
        LOG4CPLUS_TRACE(logger, "Writing value for data point uri: " << uri.string() << " to default data source");
        std::string trace = TavSildUtil::CreateChildSpanContextIfActiveSpan("sildClientCpp", "SILD::write", uri.path());
        if (trace.empty()) LOG4CPLUS_TRACE(logger, "No tracing context was created for data point uri: " << uri.string());
        context.traceContext = std::move(trace);
        context.dataLocation = DEFAULT_DATA_SOURCE;
        dataProvider->WriteSerializedValue(uri, context, policy);
        try {
            Announce(context, evaluate ? VALUE_WITH_QUALITY : VALUE, notificationOnly);
        } catch (...) {
            // The value travels with the announcement; when that fails first,
            // the value still goes now, not with some later write.
            try {
                dataProvider->Flush();
            } catch (const std::exception& e) {
                LOG4CPLUS_DEBUG(logger, "Storing value for data point uri: " << uri.string() << " failed: " << e.what());
            }
            throw;
        }
    }
    bypassChecksOnce.exchange(false);
}

template <typename T>
void TavSildDataPoint<T>::WriteValueToExt(const std::string& serverAlias, const std::string& uuid,
                                          SerializeContext& context, bool notificationOnly,
                                          const ExpirePolicy& policy) {
    LOG4CPLUS_TRACE(logger, "Writing value for data point uri: " << uri.string() << " under key " << uuid
                                                                 << " to external server alias: " << serverAlias);
    const auto external = TavSildProviderFactory::GetFactory().GetExternalDataPointProviderInternal(serverAlias);
    LOG4CPLUS_TRACE(logger, "Writing raw values (slices) for data point uri: " << uri.string());
    const auto externalWriteValue = TavSildGlobal::GetGlobalFactory().ExternalWriteValue();
    const char* bytes = context.valueBuffer ? context.valueBuffer->getBuffer() : nullptr;
    const std::size_t size = context.valueBuffer ? context.valueBuffer->getSize() : 0;
    const int numSlices = external->WriteRawValue(uri, uuid, bytes, size, externalWriteValue, policy);
    LOG4CPLUS_TRACE(logger, "Written raw value for data point uri: " << uri.string() << " under key " << uuid
                                                                     << " with num of slices " << numSlices
                                                                     << " to server alias:" << serverAlias);
    LOG4CPLUS_TRACE(logger, "Obtaining lock for data point uri: " << uri.string());
    const std::string lockId = dataProvider->LockDataPoint(uri, 30, 30);
    LOG4CPLUS_TRACE(logger, "Lock for data point uri: " << uri.string() << " Obtained. Lock id: " << lockId);
    try {
        LOG4CPLUS_TRACE(logger, "Expiring old raw values for data point uri: " << uri.string());
        external->ExpireOldRawValues(uri, policy, nullptr);
        const std::string key = TavSildUtil::ConstructDataLocationKey(serverAlias, uuid);
        std::string trace = TavSildUtil::CreateChildSpanContextIfActiveSpan("sildClientCpp", "SILD::write", uri.path());
        if (trace.empty()) LOG4CPLUS_TRACE(logger, "No tracing context was created for data point uri: " << uri.string());
        LOG4CPLUS_TRACE(logger, "Writing data location to default data source " << " for data point uri: "
                                                                                << uri.string() << " under key " << key);
        context.dataLocation = EXTERNAL_SERVER;
        context.traceContext = std::move(trace);
        context.dataLocationKey = key;
        context.numSlices = numSlices;
        dataProvider->WriteDataLocation(uri, context);
        LOG4CPLUS_TRACE(logger, "Unlocking " << " for data point uri: " << uri.string() << " under key " << key);
        if (!dataProvider->UnlockDataPoint(uri, lockId)) {
            LOG4CPLUS_WARN(logger, "Unlocking " << " for data point uri: " << uri.string()
                                                << " failed with lock id:" << lockId);
        }
        LOG4CPLUS_TRACE(logger, "Publishing data location value: " << key << " and num of slices: " << numSlices
                                                                   << " for data point uri: " << uri.string()
                                                                   << " to announcement channel: " << uri.string());
        const auto record = notificationOnly ? nullptr : GetDataPointInfo();
        if (!notificationOnly && !record)
            SILD_THROW_IN("WriteValueToExt", TavSildException, "No configuration record for data point " + uri.string());
        if (!notificationOnly && !record->get_isSubscriptionNotificationOnly()) {
            auto buffer = TavSildSerializationUtil::SerializePublishMessageWithNumOfSlices(
                VALUE, static_cast<common::TavBasicDataType>(11), key.data(), key.size(), context.elementCount,
                context.timestamp, 0, EXTERNAL_SERVER, context.traceContext, numSlices);
            TavSildUtil::PublishMessage(announcementChannel,
                                        std::string_view(buffer->getBuffer(), buffer->getSize()), logger);
        } else {
            static const std::string empty;
            auto buffer = TavSildSerializationUtil::SerializeDp(
                static_cast<common::TavBasicDataType>(GetMetadata()->getType()), empty.data(), 0,
                context.elementCount, context.timestamp, context.quality, EXTERNAL_SERVER, context.traceContext);
            TavSildSerializationUtil::SerializePublishMessage(NOTIFICATION, *buffer);
            TavSildUtil::PublishMessage(announcementChannel,
                                        std::string_view(buffer->getBuffer(), buffer->getSize()), logger);
        }
    } catch (...) {
        // The write's own failure is what the caller must see.
        try {
            dataProvider->UnlockDataPoint(uri, lockId);
        } catch (const std::exception& e) {
            LOG4CPLUS_WARN(logger, "Unlocking  for data point uri: " << uri.string() << " failed: " << e.what());
        }
        throw;
    }
}

extern template class TavSildDataPoint<int>;
extern template class TavSildDataPoint<float>;
extern template class TavSildDataPoint<bool>;
extern template class TavSildDataPoint<std::string>;

}  // namespace orv::sild
