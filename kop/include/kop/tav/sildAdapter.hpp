#pragma once

#include "tavbase/exceptionBuilder.hpp"
#include "koprt/frameworkLogger.hpp"
#include "kop/logger.hpp"
#include "tavsrv/tavSild.hpp"

#include <log4cplus/loggingmacros.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>

namespace kop::tav {

// Writes typed values to the online database by key (the data point's URI),
// keeping the data point of every key it has written.
class SildAdapter {
public:
    // The time-out bounds the connection to the database and every exchange.
    explicit SildAdapter(std::chrono::milliseconds connectionTimeout = std::chrono::seconds(2))
        : m_connection_timeout(connectionTimeout) {}
    virtual ~SildAdapter() = default;
    SildAdapter(const SildAdapter&) = delete;
    SildAdapter& operator=(const SildAdapter&) = delete;

    // Never raises: false after an error (logged at DEBUG); true also when no
    // database can be reached, in which case nothing is written.
    template <typename T>
    bool TrySet(const std::string& key, const T& value, std::int64_t timestamp) {
        M1_LOG_ENTRY(kop::GetLogger());
        try {
            Set<T>(key, value, timestamp);
        } catch (const std::exception& e) {
            LOG4CPLUS_DEBUG(kop::GetLogger(), "Failed writing key " << key << " because of " << e.what());
            return false;
        } catch (...) {
            LOG4CPLUS_DEBUG(kop::GetLogger(), "Failed writing key " << key << " because of unknown exception.");
            return false;
        }
        return true;
    }

    // False until a database answered: TrySet then writes nothing.
    bool IsConnected() const { return databaseClient != nullptr; }

    template <typename T>
    void Set(const std::string& key, const T& value, std::int64_t timestamp) {
        M1_LOG_ENTRY(kop::GetLogger());
        std::shared_ptr<orv::sild::TavSildDataPoint<T>> dataPoint;
        const auto cached = dataPointCache.find(key);
        if (cached != dataPointCache.end())
            dataPoint = std::dynamic_pointer_cast<orv::sild::TavSildDataPoint<T>>(cached->second);
        Set<T>(key, value, dataPoint, timestamp);
        if (cached == dataPointCache.end() && dataPoint) dataPointCache.emplace(key, dataPoint);
    }

    template <typename T>
    void Set(const std::string& key, const T& value, std::shared_ptr<orv::sild::TavSildDataPoint<T>>& dataPoint,
             std::int64_t timestamp) {
        M1_LOG_ENTRY(kop::GetLogger());
        if (!databaseClient) Connect();
        if (!databaseClient) return;
        try {
            if (dataPoint) {
                dataPoint->WriteValue(value, timestamp, 0, false, nullptr);
                return;
            }
            const orv::bex::Uri uri(key);
            if (databaseClient->DataPointExists(uri)) {
                dataPoint = databaseClient->GetDataPoint<T>(uri);
                dataPoint->WriteValue(value, timestamp, 0, false, nullptr);
            } else {
                dataPoint = databaseClient->CreateDataPointByValue<T>(uri, value, 0);
            }
        } catch (const std::exception& e) {
            std::throw_with_nested(kop::CreateExceptionObject<kop::Exception>(__FILE__, __LINE__, "Set", e.what()));
        }
    }

protected:
    // Leaves databaseClient empty when the database cannot be reached.
    virtual void Connect() { databaseClient = orv::sild::TavSild::Connect(m_connection_timeout); }

    std::shared_ptr<orv::sild::TavSild> databaseClient;
    std::map<std::string, std::shared_ptr<orv::sild::TavSildTypedDataBase>> dataPointCache;

private:
    std::chrono::milliseconds m_connection_timeout;
};

}  // namespace kop::tav
