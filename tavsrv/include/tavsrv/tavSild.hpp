/*
 * Client entry point for typed data points. GetDataPoint resolves the URI, asks the regular
 * provider for the existing object and checks its value type. CreateDataPoint checks that writes
 * are enabled, fetches and checks the MdSild<T> metadata and tests its formula for reference
 * cycles. It then stores the configuration record, has the provider build the object and writes
 * the default value. A failure after the record is stored removes the record again; only success
 * announces the new point. CreateDataPointByValue chooses the default metadata of the value type,
 * creates the point through CreateDataPoint and overwrites the default with the given value.
 */
#pragma once

#include "bex/uri.hpp"
#include "tavsrv/tavSildDataPoint.hpp"
#include "tavsrv/tavSildProviderFactory.hpp"
#include "tavsrv/tavSildUtil.hpp"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <chrono>
#include <memory>
#include <string>

namespace orv::sild {

// Client of the online database.
class TavSild {
public:
    TavSild();

    // A client of the Redis server that answers within the time-out, which
    // then bounds every exchange; empty when the server does not answer.
    // Installs the server as the configuration service and seeds the default
    // metadata instances it lacks.
    static std::shared_ptr<TavSild> Connect(std::chrono::milliseconds timeout);

    bool DataPointExists(const orv::bex::Uri& uri) const;

    // The metadata instance; empty when there is none of that name.
    std::shared_ptr<orv::config::TavDataPointMetadataBase> GetMetaDataByInstanceName(const std::string& name) const;

    TavSildDpCreateContext GetDataPointCreateContext() const;

    log4cplus::Logger& GetLogger() const { return logger; }

    template <typename T>
    std::shared_ptr<TavSildDataPoint<T>> GetDataPoint(const orv::bex::Uri& uri) const;

    template <typename T>
    std::shared_ptr<TavSildDataPoint<T>> CreateDataPointByValue(const orv::bex::Uri& uri, const T& value,
                                                                TavSildDpQuality quality);

    template <typename T>
    std::shared_ptr<TavSildDataPoint<T>> CreateDataPoint(const orv::bex::Uri& uri, const std::string& instanceName);

private:
    // Mutable so that const members, and GetLogger, can hand out and log through it.
    mutable log4cplus::Logger logger;
};

template <typename T>
std::shared_ptr<TavSildDataPoint<T>> TavSild::GetDataPoint(const orv::bex::Uri& uri) const {
    // The normalised lookup URI finds the point. The URI as given is kept on the object
    // afterwards, so GetStoredUri reports the caller's form.
    const auto [lookup, stored] = TavSildUtil::ResolveUri(uri);
    const auto provider = TavSildProviderFactory::GetFactory().GetRegularDataPointProviderInternal(lookup);
    const auto object = provider->GetExistingDataPoint(lookup, 1, DataPointOptions{});
    if (!object) SILD_THROW_IN("GetDataPoint", TavSildDpUndefinedException, lookup.string());
    object->SetStoredUri(stored);
    // A point of another value type is never returned; the error names its actual type.
    if (auto typed = std::dynamic_pointer_cast<TavSildDataPoint<T>>(object)) return typed;
    const std::string message = "GetDataPoint: Invalid data point type for uri:" + lookup.string() +
                                ". Actual type: " + common::basicDataTypeToString(object->GetBasicDataType());
    LOG4CPLUS_DEBUG(logger, message);
    SILD_THROW_IN("GetDataPoint", TavSildException, message);
}

template <typename T>
std::shared_ptr<TavSildDataPoint<T>> TavSild::CreateDataPointByValue(const orv::bex::Uri& uri, const T& value,
                                                                     TavSildDpQuality quality) {
    // Only the type of value matters; for T = int this gives "sild_default_int32".
    const std::string name = GetDefaultMetaDataInstanceName<T>(&value);
    LOG4CPLUS_TRACE(logger, "RetrieveMetadata for data point uri:" << uri.string() << " for instance name: " << name);
    // An empty result covers two cases, no instance of that name and an instance of another value
    // type, and both raise the same exception.
    const auto metadata =
        std::dynamic_pointer_cast<orv::config::classes::meta::MdSild<T>>(GetMetaDataByInstanceName(name));
    if (!metadata) {
        LOG4CPLUS_ERROR(logger, "For data point uri:" << uri.string()
                                                      << " dynamic casting to correct meta data type failed for instance name: "
                                                      << name << ". Please check if the metadata instance stored in the db "
                                                      << "is of the same type you are trying to cast into");
        SILD_THROW_IN("CreateDataPointByValue", TavSildUndefinedMetadataException);
    }
    auto dataPoint = CreateDataPoint<T>(uri, metadata->getInstanceName());
    // Overwrites the default value that CreateDataPoint has just written, timestamped now and
    // carrying the caller's quality.
    dataPoint->WriteValue(value, TavSildUtil::Now(), quality, true, nullptr);
    return dataPoint;
}

template <typename T>
std::shared_ptr<TavSildDataPoint<T>> TavSild::CreateDataPoint(const orv::bex::Uri& uri,
                                                              const std::string& instanceName) {
    constexpr const char* FN = "CreateDataPoint";
    // Checked first, so a disabled client stores nothing at all.
    if (!TavSildGlobal::GetGlobalFactory().writeEnabled.load()) SILD_THROW_IN(FN, TavSildWriteDisabledException);
    // For example, "tav.sild:/a//b/" becomes "tav.sild:/a/b", and every later step uses this form.
    const orv::bex::Uri normalised = TavSildUtil::MakeSildUri(uri);
    LOG4CPLUS_TRACE(logger, "Creating data point uri:" << normalised.string());
    const auto metadata =
        std::dynamic_pointer_cast<orv::config::classes::meta::MdSild<T>>(GetMetaDataByInstanceName(instanceName));
    if (!metadata) {
        const std::string message = "Invalid meta data type for uri: " + normalised.string();
        LOG4CPLUS_ERROR(logger, message);
        SILD_THROW_IN(FN, TavSildException, message);
    }
    // Set before the record is built from this metadata and before the provider's copy is taken.
    metadata->setChecked(true);
    try {
        // A missing record or formula attribute raises TavPathNotFound and counts as having no
        // formula. An empty formula skips the check too, and the public overload ignores the depth
        // of 0.
        const std::string formula = metadata->get_formula();
        if (!formula.empty()) TavSildUtil::DetectCyclicDependencies<T>(formula, normalised, logger, 0);
    } catch (const orv::config::TavPathNotFound&) {
        LOG4CPLUS_TRACE(logger, "Data point uri:" << normalised.string()
                                                  << " does not have formula. Skipping checking cyclic dependency.");
    }
    const auto createContext = GetDataPointCreateContext();
    // The record is stored before the provider builds the object. From here on, any failure must
    // remove it, which the catch below does.
    const auto record = TavSildUtil::CreateDataPointConfiguration(normalised, metadata, createContext, logger);

    std::shared_ptr<TavSildDataPoint<T>> dataPoint;
    try {
        LOG4CPLUS_TRACE(logger, "Getting regular data point provider for " << normalised.string());
        const auto provider = TavSildProviderFactory::GetFactory().GetRegularDataPointProviderInternal(normalised);
        LOG4CPLUS_TRACE(logger, "Creating Meta Data");
        // The provider works on its own copy, which already carries the checked flag.
        const auto copy = std::make_shared<orv::config::classes::meta::MdSild<T>>(*metadata);
        LOG4CPLUS_TRACE(logger, "Creating Data Point Info");
        const auto object = provider->CreateNewDataPoint(normalised, copy, record);
        LOG4CPLUS_TRACE(logger, "Doing dynamic pointer cast");
        // Raised inside the try, so a missing object also triggers removal of the record.
        if (!object) SILD_THROW_IN(FN, TavSildException, "CreateDataPoint: No data point made for uri:" + normalised.string());
        dataPoint = std::dynamic_pointer_cast<TavSildDataPoint<T>>(object);
        if (!dataPoint) {
            const std::string message = "CreateDataPoint: Invalid data point type for uri:" + normalised.string() +
                                        ". Actual type: " + common::basicDataTypeToString(object->GetBasicDataType());
            LOG4CPLUS_ERROR(logger, message);
            SILD_THROW_IN(FN, TavSildException, message);
        }
        LOG4CPLUS_TRACE(logger, "Dynamic pointer cast succeeded" << static_cast<const void*>(dataPoint.get()));
        LOG4CPLUS_TRACE(logger, "Writing Value");
        dataPoint->WriteValue(metadata->getDefaultValue(), TavSildUtil::Now(), 2, true, nullptr);
        LOG4CPLUS_TRACE(logger, "Done Writing Value");
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(logger, "Failing to create data point " << normalised.string() << ": " << e.what());
        try {
            TavSildUtil::RemoveDataPointConfiguration(normalised, logger);
        } catch (const std::exception& removal) {
            LOG4CPLUS_WARN(logger, "Failed to remove data point configuration for " << normalised.string() << ": "
                                                                                     << removal.what());
        }
        throw;
    }
    // Sent only when the point is complete: on the GENERAL channel, carrying the current time and
    // the normalised URI.
    TavSildUtil::PublishMessage(TavSildSubscriptionChannel::GENERAL,
                                TavSildUtil::ConstructGeneralMessage(TavSildUtil::Now(), normalised.string()), logger);
    return dataPoint;
}

}  // namespace orv::sild
