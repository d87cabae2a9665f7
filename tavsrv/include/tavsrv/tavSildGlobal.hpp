#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace orv::sild {

// Connection settings record kept for the online-database client library.
struct SildDbConfiguration {
    std::int64_t setting1 = 15;
    std::int64_t setting2 = 3;
    std::int64_t setting3 = 30000;
    std::int64_t setting4 = 30000;
    std::int64_t setting5 = 10000;
    std::int64_t setting6 = 10000;
    std::int64_t setting7 = 500;
    std::int64_t setting8 = 15000;
    std::int32_t setting9 = 12;
    std::int64_t setting10 = 60;
};

// Process-wide online-database settings, built on first use.
class TavSildGlobal {
public:
    static TavSildGlobal& GetGlobalFactory();

    // "tav.config://" + data source name + data-point records path.
    std::string GetTargetConfigDataPointsUriPrefixInternal();

    // Copies taken under the mutex.
    std::string DataSourceName();
    std::int64_t ExternalWriteValue();
    std::int64_t ExpireValue();

    ~TavSildGlobal();
    TavSildGlobal(const TavSildGlobal&) = delete;
    TavSildGlobal& operator=(const TavSildGlobal&) = delete;

    // Read without the mutex; atomic so that a test may switch them while
    // other threads read.
    std::atomic<bool> writeEnabled{true};
    std::atomic<bool> formulaCheckEnabled{false};
    std::mutex mutex;
    std::string configDataPointsPath = "/sild/datapoints";
    std::string dataSourceName = "redis";
    std::int64_t externalWriteValue = 0;
    std::int64_t expireValue = 0;
    std::shared_ptr<SildDbConfiguration> dbConfiguration;

private:
    TavSildGlobal();
};

}  // namespace orv::sild
