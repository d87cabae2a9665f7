/*
 * A typed data point that validates, stores and announces values. The configuration record and its
 * metadata are fetched lazily through the configuration client and cached under cacheMutex, with
 * lookup failures mapped to data-point exceptions. WriteValue is serialised by writeMutex and
 * checks the global write switch, the formula and the constraints, which bypassChecksOnce can skip
 * once. Without a server alias it writes inline through the data provider and announces the value.
 * With one it stores raw slices on that alias's provider, then locks the point, writes and
 * announces the location. Instantiations exist for int, float, bool and std::string.
 */
#include "tavsrv/tavSildDataPoint.hpp"

#include <log4cplus/loggingmacros.h>

namespace orv::sild {

namespace {

// The type code a new serialisation record starts with and that a
// data-location announcement carries.
constexpr common::TavBasicDataType PLACEHOLDER_TYPE = common::TAV_ARRAY_UINT32;
static_assert(PLACEHOLDER_TYPE == 11);

// data() of an empty std::string points at its terminating zero, so reading one byte from it gives
// a single zero byte, the one-byte empty text used in notifications.
const std::string EMPTY_TEXT;

// The view covers the buffer's bytes without copying, so it is valid only while the buffer lives.
std::string_view Bytes(const epics::pvData::ByteBuffer& buffer) {
    return std::string_view(buffer.getBuffer(), buffer.getSize());
}

}  // namespace

// Maps configuration-service failures of the two lookups to online-database
// errors, one DEBUG line each.
template <typename T>
template <typename Fetch>
auto TavSildDataPoint<T>::GuardedLookup(const char* function, const std::string& timeoutText, Fetch&& fetch) const {
    // Handlers are tried in order, so a not-found error becomes an undefined-point error before
    // the general configuration handler can take it. Any other std::exception becomes a storage
    // error, and on success fetch's result is returned unchanged.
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
std::shared_ptr<typename TavSildDataPoint<T>::Record> TavSildDataPoint<T>::FetchRecord() const {
    const auto configUri = TavSildUtil::ConfigUriOf(uri);
    LOG4CPLUS_TRACE(logger, "Retrieving configuration data  " << configUri.string()
                                                               << " for data point uri: " << uri.string());
    return orv::config::TavConfigClient::GetConfigData<Record>(configUri.string());
}

template <typename T>
std::shared_ptr<typename TavSildDataPoint<T>::Record> TavSildDataPoint<T>::GetDataPointInfo() {
    // The lock is held across the remote fetch, so concurrent callers wait rather than fetch
    // twice. A null record is stored but fails the cache test, so the next call fetches again.
    std::lock_guard lock(cacheMutex);
    if (dataPointInfoCache) return dataPointInfoCache;
    return GuardedLookup(
        "GetDataPointInfo",
        "Timeout while trying to connect to config server and retrieving data point info for " + uri.string() +
            " .Check the config service settings",
        [this] {
            dataPointInfoCache = FetchRecord();
            return dataPointInfoCache;
        });
}

template <typename T>
std::shared_ptr<typename TavSildDataPoint<T>::Metadata> TavSildDataPoint<T>::GetMetadata() const {
    // Only a successfully typed result is cached, and later calls return that object, including
    // any checked copy made below.
    std::lock_guard lock(cacheMutex);
    if (metadataCache) return metadataCache;
    return GuardedLookup(
        "GetMetadata",
        "Timeout while trying to connect to config server and retrieving configuration for " + uri.string() +
            " .Check the config service settings",
        [this] {
            const auto record = FetchRecord();
            // A record of another class has no instance name to follow.
            if (!record) {
                SILD_THROW_IN("GetMetadata", TavSildException,
                              "The configuration at " + TavSildUtil::ConfigUriOf(uri).string() +
                                  " is not a data point record");
            }
            const auto instanceName = record->get_metaDataInstanceName();
            LOG4CPLUS_TRACE(logger, "Retrieving metadata " << instanceName << " for data point uri: " << uri.string());
            auto typed = std::dynamic_pointer_cast<Metadata>(
                orv::config::TavConfigClient::RetrieveMetadata(instanceName));
            if (!typed) {
                LOG4CPLUS_ERROR(logger, "Casting meta data to the correct type failed for data point: " << uri.string());
                SILD_THROW_IN("GetMetadata", TavSildInvalidTypeException);
            }
            // A point created from an instance keeps that instance's limits
            // enforced even where the shared instance leaves them unchecked;
            // the instance itself stays as it is.
            if (record->get_metaDataChecked() && !typed->isChecked()) {
                // The copy is what gets cached, so CheckConstraints enforces the limits on it
                // while RetrieveMetadata's object stays unchanged.
                typed = std::make_shared<Metadata>(*typed);
                typed->setChecked(true);
            }
            metadataCache = typed;
            return typed;
        });
}

// Turns a missing configuration record into an exception naming the calling function.
template <typename T>
std::shared_ptr<typename TavSildDataPoint<T>::Record> TavSildDataPoint<T>::RequireRecord(const char* function) {
    auto record = GetDataPointInfo();
    if (!record) SILD_THROW_IN(function, TavSildException, "No configuration record for data point " + uri.string());
    return record;
}

template <typename T>
void TavSildDataPoint<T>::CheckWritePermission() {
    constexpr const char* FN = "CheckWritePermission";
    // With the global formula check disabled, every write passes this check.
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
    // A point whose metadata has a non-empty formula cannot be written. A not-found metadata
    // counts as no formula, so the write is allowed.
    if (!formula.empty()) SILD_THROW_IN(FN, TavSildIllegalOperationException);
}

template <typename T>
void TavSildDataPoint<T>::CheckConstraints(const T& value) {
    constexpr const char* FN = "CheckConstraints";
    // Errors from GetMetadata are thrown before the try block and reach the caller unchanged.
    const auto metadata = GetMetadata();
    try {
        metadata->validate(value);
    } catch (const orv::config::TavConfigLimitOutOfBoundsException&) {
        // A value outside the metadata's limits becomes a constraints error naming the URI, and
        // any other configuration error becomes a generic exception.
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
        // The expression is the "qualityExpression" attribute of the metadata's configuration
        // record, which the store fills from the "@qualityExpression" hash field. A missing
        // attribute gives the empty default.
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
void TavSildDataPoint<T>::Announce(const SerializeContext& context, TavSildPublishMessageType valueType,
                                   bool notificationOnly) {
    const bool external = context.dataLocation == EXTERNAL_SERVER;
    const char* function = external ? "WriteValueToExt" : "WriteValue";
    // A notification is sent when the caller asks for one or the record says the point only
    // notifies. Because of the short circuit, the record is required only when the caller did not
    // ask.
    const bool notify = notificationOnly || RequireRecord(function)->get_isSubscriptionNotificationOnly();
    std::unique_ptr<epics::pvData::ByteBuffer> buffer;
    if (!notify && external) {
        // What moved is the value's location: the key, quality 0.
        buffer = TavSildSerializationUtil::SerializePublishMessageWithNumOfSlices(
            valueType, PLACEHOLDER_TYPE, context.dataLocationKey.data(), context.dataLocationKey.size(),
            context.elementCount, context.timestamp, 0, EXTERNAL_SERVER, context.traceContext,
            static_cast<int>(context.numSlices));
    } else if (!notify) {
        LOG4CPLUS_TRACE(logger, "Publishing data point value for data point uri: "
                                    << uri.string() << " to announcement channel: " << uri.string());
        // The full value record is serialised, then wrapped as a publish message of the given
        // type.
        buffer = TavSildSerializationUtil::SerializeDp(context);
        TavSildSerializationUtil::SerializePublishMessage(valueType, *buffer);
    } else {
        if (!external) {
            LOG4CPLUS_TRACE(logger, "Publishing data point value NOTIFICATION for data point uri: "
                                        << uri.string() << " to announcement channel: " << uri.string());
        }
        // An external notification names the metadata's type and no bytes; a
        // default-source one the record's type and a one-byte empty text.
        const auto type = external ? static_cast<common::TavBasicDataType>(GetMetadata()->getType()) : context.dataType;
        buffer = TavSildSerializationUtil::SerializeDp(type, EMPTY_TEXT.data(), external ? 0 : 1,
                                                       external ? context.elementCount : 1, context.timestamp,
                                                       context.quality, context.dataLocation, context.traceContext);
        TavSildSerializationUtil::SerializePublishMessage(NOTIFICATION, *buffer);
    }
    // Every branch publishes to the same announcement channel, and only the payload differs.
    TavSildUtil::PublishMessage(announcementChannel, Bytes(*buffer), logger);
}

template <typename T>
void TavSildDataPoint<T>::WriteValue(const T& value, std::int64_t timestamp, TavSildDpQuality quality,
                                     bool notificationOnly, const std::string* serverAliasOverride) {
    // writeMutex makes the checks, the store and the announcement of one point run one write at a
    // time.
    std::lock_guard writeLock(writeMutex);
    LOG4CPLUS_TRACE(logger, "Writing value for data point uri: " << uri.string());
    auto& settings = TavSildGlobal::GetGlobalFactory();
    if (!settings.writeEnabled.load()) SILD_THROW_IN("WriteValue", TavSildWriteDisabledException);
    // The flag is read once, so the checks and the quality-evaluation choice see the same value.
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
        // A non-string value is sent as its object representation, sizeof(T) bytes taken from the
        // value in place. A string sends its characters without the terminator.
        bytes = reinterpret_cast<const char*>(&value);
        size = sizeof(T);
    }
    SerializeContext context;
    context.dataType = PLACEHOLDER_TYPE;
    context.timestamp = timestamp;
    context.quality = quality;
    context.dataLocation = DEFAULT_DATA_SOURCE;
    context.valueSize = size;
    context.elementCount = 1;
    // Wraps the caller's bytes; the buffer never writes through them.
    context.valueBuffer = std::make_unique<epics::pvData::ByteBuffer>(const_cast<char*>(bytes), size);
    context.byteSize = context.valueBuffer->getSize();

    const std::string qualityExpression = GetQualityExpression();
    const std::string alias = RequireRecord("WriteValue")->get_serverAlias();
    LOG4CPLUS_TRACE(logger, "Server alias is " << alias << " and was overridden: " << (serverAliasOverride ? 1 : 0)
                                               << " for data point uri: " << uri.string());
    // The record starts with the placeholder type and takes the metadata's type only here, after
    // the checks and lookups above have succeeded.
    context.dataType = static_cast<common::TavBasicDataType>(GetMetadata()->getType());

    // Evaluation needs a quality expression and no bypass. It changes the announcement to
    // VALUE_WITH_QUALITY and leaves the inline value without expiry.
    const bool evaluate = !qualityExpression.empty() && !bypass;
    if (evaluate) {
        LOG4CPLUS_TRACE(logger, "Writing value for data point uri: " << uri.string() << " WITH calc node quality evaluation");
    } else {
        LOG4CPLUS_TRACE(logger, "Writing value for data point uri: " << uri.string() << " with NO calc node quality evaluation");
    }
    // A non-empty server alias on the record sends the value to that external server under a fresh
    // UUID, always with the expiry policy active.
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
        // The value's HSET and PEXPIRE are only queued here and leave with the announcement's
        // exchange.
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
    // This is reached only when the write returned normally, so a successful write consumes the
    // one-time bypass.
    bypassChecksOnce.exchange(false);
}

template <typename T>
void TavSildDataPoint<T>::WriteValueToExt(const std::string& serverAlias, const std::string& uuid,
                                          SerializeContext& context, bool notificationOnly,
                                          const ExpirePolicy& policy) {
    LOG4CPLUS_TRACE(logger, "Writing value for data point uri: " << uri.string() << " under key " << uuid
                                                                 << " to external server alias: " << serverAlias);
    // The external provider is looked up by alias, and WriteRawValue stores the slices there
    // before any lock is taken.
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
    // Only the location update runs under the lock, held for at most 30 s and waited for at most
    // 30 s. Other writers of the point can therefore store their slices in parallel.
    const std::string lockId = dataProvider->LockDataPoint(uri, 30, 30);
    LOG4CPLUS_TRACE(logger, "Lock for data point uri: " << uri.string() << " Obtained. Lock id: " << lockId);
    try {
        LOG4CPLUS_TRACE(logger, "Expiring old raw values for data point uri: " << uri.string());
        // This expires the raw value the current location names, before that location is
        // overwritten with the new key.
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
        // false means the lock expired or passed to another writer. The location is already
        // written, so this is only logged.
        if (!dataProvider->UnlockDataPoint(uri, lockId)) {
            LOG4CPLUS_WARN(logger, "Unlocking " << " for data point uri: " << uri.string()
                                                << " failed with lock id:" << lockId);
        }
        LOG4CPLUS_TRACE(logger, "Publishing data location value: " << key << " and num of slices: " << numSlices
                                                                   << " for data point uri: " << uri.string()
                                                                   << " to announcement channel: " << uri.string());
        // The announcement runs after the unlock. If it throws, the handler's second unlock finds
        // another token or no key, and the compare-and-delete leaves that lock alone.
        Announce(context, VALUE, notificationOnly);
    } catch (...) {
        // The write's own failure is what the caller must see.
        try {
            // An unlock error is only logged, so the original exception is what gets rethrown.
            dataProvider->UnlockDataPoint(uri, lockId);
        } catch (const std::exception& e) {
            LOG4CPLUS_WARN(logger, "Unlocking  for data point uri: " << uri.string() << " failed: " << e.what());
        }
        throw;
    }
}

// The member templates defined in this file exist only for these four value types.
template class TavSildDataPoint<int>;
template class TavSildDataPoint<float>;
template class TavSildDataPoint<bool>;
template class TavSildDataPoint<std::string>;

}  // namespace orv::sild
