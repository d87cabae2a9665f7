/*
 * Holds the estimator's shared state: the configuration, the online-database interface, an
 * asynchronous writer for monitoring keys, and the map of peer measures. UpdateMeas and CopyMeas
 * guard the peer map with one mutex, because the action group writes it on the event loop while
 * the estimator thread reads it. The writer is built from the connection timeout and period and is
 * also handed to the interface as its keeper. StartWriter must set the writer's key prefix before
 * it starts.
 */
#include "m1/fyrest/dataContext.hpp"

#include "koprt/dbValue.hpp"
#include "kop/logger.hpp"
#include "m1/fyrest/constants.hpp"
#include "m1/fyrest/logger.hpp"

#include <log4cplus/loggingmacros.h>

#include <chrono>

namespace m1::fyrest {

namespace {

// Read while the configuration holds its defaults: the document never changes the writer.
std::chrono::seconds Timeout(const Config& config) {
    return std::chrono::seconds(config.GetParam<int>("cfg/sild_conn_timeout"));
}

std::chrono::milliseconds Period(const Config& config) {
    return std::chrono::milliseconds(config.GetParam<int>("cfg/sild_async_period"));
}

}  // namespace

// The writer's arguments read m_config in the initialiser list, which relies on m_config being
// constructed before m_writer.
DataContext::DataContext() : m_writer(std::make_unique<kop::SildAsyncWriter>(Timeout(m_config), Period(m_config))) {
    M1_LOG_ENTRY(GetLogger());
    // The configuration mirror is written again after an outage as well.
    m_sild_interface.SetKeeper(m_writer.get());
}

DataContext::~DataContext() { M1_LOG_ENTRY(GetLogger()); }

Config& DataContext::GetConfig() { return m_config; }

SildInterface& DataContext::GetSildInterface() { return m_sild_interface; }

void DataContext::ReloadConfig() {
    M1_LOG_ENTRY(GetLogger());
    // Reloads from the file named by cfg/filename, then pushes the new configuration to the
    // interface.
    m_config.LoadConfig(m_config.GetParam<std::string>("cfg/filename"));
    m_sild_interface.SetConfig(m_config);
}

void DataContext::UpdateDb() {
    M1_LOG_ENTRY(GetLogger());
    m_sild_interface.SetConfig(m_config);
    // Writes an empty, unqualified state variable at time 0.0, so the database shows no estimate
    // until the first cycle writes one.
    UpdateDbStateVar("", "", 0.0, false);
}

void DataContext::UpdateDbStateVar(const std::string& value, const std::string& description, double timestamp,
                                   bool quality) {
    M1_LOG_ENTRY(GetLogger());
    // The description is written twice, once as desc and once as the display value.
    m_writer->Set({{KEY_MON_ESTIMATE_SV_FYR_VALUE, kop::DbValue(value)},
                   {KEY_MON_ESTIMATE_SV_FYR_DESC, kop::DbValue(description)},
                   {KEY_MON_ESTIMATE_SV_FYR_TIMESTAMP, kop::DbValue(timestamp)},
                   {KEY_MON_ESTIMATE_SV_FYR_QUALITY, kop::DbValue(quality)},
                   {KEY_MON_ESTIMATE_SV_FYR_DISPLAY_VALUE, kop::DbValue(description)}});
}

void DataContext::EndStateVar() {
    M1_LOG_ENTRY(GetLogger());
    // Only quality is cleared; value, description and timestamp keep their last written values.
    m_writer->Set({{KEY_MON_ESTIMATE_SV_FYR_QUALITY, kop::DbValue(false)}});
}

void DataContext::UpdateMeas(const std::string& name, const AppInfo& info) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // insert_or_assign replaces a known peer's entry, so each name holds only its latest answer.
    m_peers.insert_or_assign(name, info);
}

void DataContext::CopyMeas(PeerMap& copy) {
    M1_LOG_ENTRY(GetLogger());
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copies the whole map under the lock; the caller's map is replaced, not merged.
    copy = m_peers;
}

void DataContext::StartWriter() {
    M1_LOG_ENTRY(GetLogger());
    const std::string prefix =
        m_config.GetParam<std::string>("cfg/sild_uri_prefix") + m_config.GetParam<std::string>("cfg/modname") + "/";
    m_writer->SetSildPrefix(prefix);
    // The prefix is set before the writer starts, so the first write already goes under the
    // module's path.
    m_writer->StartWriter();
    LOG4CPLUS_DEBUG(GetLogger(), "Online-database writer started with prefix " << prefix);
}

void DataContext::StopWriter() {
    M1_LOG_ENTRY(GetLogger());
    m_writer->StopWriter();
}

}  // namespace m1::fyrest
