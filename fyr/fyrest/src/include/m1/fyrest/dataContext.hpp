#pragma once

#include "quor/sildAsyncWriter.hpp"
#include "m1/fyrest/appInfo.hpp"
#include "m1/fyrest/config.hpp"
#include "m1/fyrest/sildInterface.hpp"
#include "quor/app/dataContext.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace m1::fyrest {

// Everything the estimator's threads share: the configuration, the
// online-database mirror and writer, and the last answer of every peer.
class DataContext : public quor::app::DataContext {
public:
    using PeerMap = std::map<std::string, AppInfo>;

    DataContext();
    ~DataContext() override;

    Config& GetConfig() override;
    SildInterface& GetSildInterface() override;
    // Loads "cfg/filename" again and mirrors the configuration.
    void ReloadConfig() override;
    // Mirrors the configuration and queues an empty state variable.
    void UpdateDb() override;

    // Queues the state variable for the online database; never blocks on it.
    void UpdateDbStateVar(const std::string& value, const std::string& description, double timestamp, bool quality);
    // Queues the state variable's quality as false, its other fields as they
    // stand: the estimator has ended and no longer estimates.
    void EndStateVar();

    // Inserts or replaces one peer's answer.
    void UpdateMeas(const std::string& name, const AppInfo& info);
    // The whole peer map, copied under the lock.
    void CopyMeas(PeerMap& copy);

    // The writer, built with the default time-out and period, gets the prefix
    // "<cfg/sild_uri_prefix><cfg/modname>/" and starts. Called once, after
    // the document is loaded and before the event loop.
    void StartWriter();
    void StopWriter();
    kop::SildAsyncWriter& GetWriter() { return *m_writer; }

private:
    Config m_config;
    SildInterface m_sild_interface;
    std::unique_ptr<kop::SildAsyncWriter> m_writer;
    std::mutex m_mutex;  // guards m_peers
    PeerMap m_peers;
};

}  // namespace m1::fyrest
