#include "m1/fyrctr/config.hpp"

#include "kop/configKeys.hpp"
#include "tavbase/exceptionBuilder.hpp"
#include "kop/logger.hpp"
#include "quor/app/configKeys.hpp"

#include "koprt/helper.hpp"
#include "m1/fyrctr/placement.hpp"
#include "wendrik/ipv4.hpp"

#include <algorithm>
#include <log4cplus/loggingmacros.h>
#include <unistd.h>

namespace m1::fyrctr {

namespace {

using kop::ConfigRule;

// Every recorder holds its samples in memory from Init on: all of them
// together must fit in the machine. Per sample: the edge-sensor P, S and G
// values and the references (EDC), the actuator measurements and PDC modes,
// the FDC modes, the modes into and out of the EDC workers (which together
// cover every mode), and a time stamp per recorder.
ConfigRule RecorderCapacity(int num_es, int num_pact) {
    constexpr long long kTimestampsPerSample = 16;
    const long long bytes_per_sample =
        static_cast<long long>(sizeof(float)) * (3LL * num_es + 6LL * num_pact) + kTimestampsPerSample * 8;
    const long long memory = static_cast<long long>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    const long long most = std::max(1LL, memory / bytes_per_sample);
    ConfigRule rule = ConfigRule::IntRange(1, most);
    return {rule.Allowed() + " samples (all recorders together within the machine's " + std::to_string(memory >> 20) +
                " MB)",
            [rule](const auto& value) { return rule.Accepts(value); }};
}

bool IsIpv4(const std::string& text) {
    try {
        (void)wendrik::Ipv4(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

ConfigRule SyncEndpoint() {
    return ConfigRule::Text("an IPv4 address and port, such as 127.0.0.1:57000", [](const std::string& text) {
        std::string address;
        int port = 0;
        kop::Helper::SplitAddrPort(text, address, port);
        return IsIpv4(address);
    });
}

ConfigRule NumaNode() {
    const int highest = HighestNumaNode();
    const ConfigRule range = ConfigRule::IntRange(-1, highest);
    return {highest < 0 ? "-1: this machine has no NUMA support"
                        : "-1 (not set) or a NUMA node of this machine, 0.." + std::to_string(highest),
            [range](const auto& value) { return range.Accepts(value); }};
}

ConfigRule Ipv4Address() { return ConfigRule::Text("an IPv4 address, such as 127.0.0.1", IsIpv4); }

}  // namespace

Config::Config() : quor::app::Config(LOGGER_NAME) {
    M1_LOG_ENTRY(GetLogger());
    GetLogger().setLogLevel(log4cplus::DEBUG_LOG_LEVEL);

    AddParam<std::string>(quor::app::KEY_CONFIG_VERSION, CONFIG_DEFAULT_VERSION);
    AddParam<std::string>(quor::app::KEY_CONFIG_MODNAME, CONFIG_DEFAULT_MODNAME);
    AddParam<std::string>(quor::app::KEY_CONFIG_PROCNAME, CONFIG_DEFAULT_PROCNAME);
    AddParam<std::string>(quor::app::KEY_CONFIG_FILENAME, CONFIG_DEFAULT_FILENAME);
    AddParam<std::string>(quor::app::KEY_CONFIG_LOG_LEVEL, CONFIG_DEFAULT_LOGLEVEL, ConfigRule::LogLevel());
    AddParam<std::string>(quor::app::KEY_CONFIG_LOG_PROPERTIES, CONFIG_DEFAULT_LOG_PROPERTIES);
    AddParam<std::string>(quor::app::KEY_CONFIG_SM_SCXML, CONFIG_DEFAULT_SCXML_FILENAME);
    AddParam<std::string>(quor::app::KEY_CONFIG_SM_APPEND, CONFIG_DEFAULT_SCXML_APPEND);
    AddParam<std::string>(quor::app::KEY_CONFIG_REQ_ENDPOINT, CONFIG_DEFAULT_REQ_ENDPOINT,
                          ConfigRule::Address("yod.rr", true));
    AddParam<std::string>(quor::app::KEY_CONFIG_SILD_URI_PREFIX, CONFIG_DEFAULT_SILD_URI_PREFIX);
    AddParam<int>(quor::app::KEY_CONFIG_SILD_CONN_TIMEOUT, CONFIG_DEFAULT_SILD_CONN_TIMEOUT,
                  ConfigRule::IntRange(1, 3600));
    AddParam<int>(quor::app::KEY_CONFIG_SILD_ASYNC_PERIOD, CONFIG_DEFAULT_SILD_ASYNC_PERIOD, ConfigRule::PeriodMsec());
    AddParam<bool>(quor::app::KEY_CONFIG_TRS_HEALTH_ENABLED, CONFIG_DEFAULT_TRS_HEALTH_ENABLED);
    AddParam<std::string>(kop::KEY_CONFIG_DDS_QOS_PROFILE, CONFIG_DEFAULT_DDS_QOS_PROFILE);
    AddParam<std::string>(kop::KEY_CONFIG_DDS_QOS_PARTICIPANT, CONFIG_DEFAULT_DDS_QOS_PARTICIPANT, ConfigRule::Name());

    const ConfigRule cpu = ConfigRule::Cpu();
    const ConfigRule priority = ConfigRule::Priority();
    const ConfigRule period = ConfigRule::PeriodMsec();
    const ConfigRule numa = NumaNode();
    const ConfigRule limit = ConfigRule::Finite();
    AddParam<int>(KEY_CFG_CPU, CONFIG_DEFAULT_CPU, cpu);
    AddParam<int>(KEY_CFG_NUMA, CONFIG_DEFAULT_NUMA, numa);
    AddParam<int>(KEY_CFG_SEGMENTS_NUM, CONFIG_DEFAULT_NUM_SEGMENTS);
    AddParam<std::string>(KEY_CFG_ES_MEAS_FILENAME, CONFIG_DEFAULT_ES_MEAS_FILENAME);
    AddParam<bool>(KEY_CFG_ES_MEAS_LOOPBACK, true);
    AddParam<std::string>(KEY_CFG_PACT_MEAS_FILENAME, CONFIG_DEFAULT_PACT_MEAS_FILENAME);
    AddParam<bool>(KEY_CFG_PACT_MEAS_LOOPBACK, true);
    AddParam<int>(KEY_CFG_REC_NUM_SAMPLES, CONFIG_DEFAULT_REC_NUM_SAMPLES, RecorderCapacity(m_num_es, m_num_pact));
    AddParam<std::string>(KEY_CFG_EXT2MODES, CONFIG_DEFAULT_EXT2MODES);
    AddParam<std::string>(KEY_CFG_SEGMENTS_ENABLED, CONFIG_DEFAULT_SEGMENTS_ENABLED);
    AddParam<int>(KEY_CFG_EDC_CPU, CONFIG_DEFAULT_EDC_CPU, cpu);
    AddParam<int>(KEY_CFG_EDC_PRIORITY, CONFIG_DEFAULT_EDC_PRIORITY, priority);
    AddParam<int>(KEY_CFG_EDC_PERIOD_MSEC, 3, period);
    AddParam<int>(KEY_CFG_EDC_NUMA, CONFIG_DEFAULT_EDC_NUMA, numa);
    AddParam<bool>(KEY_CFG_EDC_SYNC_DRIVEN, CONFIG_DEFAULT_EDC_SYNC_DRIVEN);
    AddParam<bool>(KEY_CFG_EDC_MEAS_FROM_FILE, CONFIG_DEFAULT_EDC_MEAS_FROM_FILE);
    AddParam<int>(KEY_CFG_EDC_NUM_WORKERS, CONFIG_DEFAULT_EDC_NUM_WORKERS, ConfigRule::IntRange(1, m_num_pact));
    AddParam<int>(KEY_CFG_EDC_WORKERS_PERIOD_MSEC, 2000, period);
    AddParam<int>(KEY_CFG_EDC_WORKERS_START_TIME_MSEC, 100, ConfigRule::IntRange(0, 60000));
    AddParam<int>(KEY_CFG_EDC_WORKERS_DELAY_USEC, 300, ConfigRule::IntRange(0, 1000000));
    AddParam<int>(KEY_CFG_EDC_WORKERS_PRIORITY, CONFIG_DEFAULT_EDC_WORKERS_PRIORITY, priority);
    AddParam<std::string>(KEY_CFG_EDC_WORKERS_CPU, CONFIG_DEFAULT_EDC_WORKERS_CPU, ConfigRule::CpuList());
    AddParam<std::string>(KEY_CFG_EDC_WORKERS_NUMA, CONFIG_DEFAULT_EDC_WORKERS_NUMA,
                          ConfigRule::IntList(-1, HighestNumaNode(), false));
    AddParam<std::string>(KEY_CFG_EDC_WORKERS_SIZE, CONFIG_DEFAULT_EDC_WORKERS_SIZE,
                          ConfigRule::IntList(1, m_num_pact, true));
    AddParam<std::string>(KEY_CFG_EDC_P2EDC, CONFIG_DEFAULT_EDC_P2EDC);
    AddParam<std::string>(KEY_CFG_EDC_PACT2MODES, CONFIG_DEFAULT_EDC_PACT2MODES);
    AddParam<std::string>(KEY_CFG_EDC_MODES2PACT, CONFIG_DEFAULT_EDC_MODES2PACT);
    AddParam<std::string>(KEY_CFG_EDC_PID_FILTERS, CONFIG_DEFAULT_EDC_PID_FILTERS);
    AddParam<bool>(KEY_CFG_EDC_PID_ENABLED, CONFIG_DEFAULT_EDC_PID_ENABLED);
    AddParam<bool>(KEY_CFG_EDC_FILTER_ENABLED, CONFIG_DEFAULT_EDC_FILTER_ENABLED);
    AddParam<std::string>(KEY_CFG_EDC_T1, CONFIG_DEFAULT_EDC_T1);
    AddParam<std::string>(KEY_CFG_EDC_MOD_P, CONFIG_DEFAULT_EDC_MOD_P);
    AddParam<std::string>(KEY_CFG_EDC_MOD_PACT, CONFIG_DEFAULT_EDC_MOD_PACT);
    AddParam<std::string>(KEY_CFG_EDC_OFFSET_P, CONFIG_DEFAULT_EDC_OFFSET_P);
    AddParam<std::string>(KEY_CFG_EDC_OFFSET_PACT, CONFIG_DEFAULT_EDC_OFFSET_PACT);
    AddParam<float>(KEY_CFG_EDC_SAMPLING_PERIOD_SEC, CONFIG_DEFAULT_EDC_SAMPLING_PERIOD_SEC,
                    ConfigRule::FloatRange(0.0, 60.0, true));
    AddParam<bool>(KEY_CFG_EDC_RATE_LIMITER_ENABLED, CONFIG_DEFAULT_EDC_RATE_LIMITER_ENABLED);
    AddParam<float>(KEY_CFG_EDC_RATE_LIMITER_UPPER_LIMIT, CONFIG_DEFAULT_EDC_RATE_LIMITER_UPPER_LIMIT, limit);
    AddParam<float>(KEY_CFG_EDC_RATE_LIMITER_LOWER_LIMIT, CONFIG_DEFAULT_EDC_RATE_LIMITER_LOWER_LIMIT, limit);
    AddParam<std::string>(KEY_CFG_EDC_MODES_PDC, CONFIG_DEFAULT_EDC_MODES_PDC);
    AddParam<std::string>(KEY_CFG_EDC_MODES_FDC, CONFIG_DEFAULT_EDC_MODES_FDC);
    AddParam<int>(KEY_CFG_PDC_CPU, CONFIG_DEFAULT_PDC_CPU, cpu);
    AddParam<int>(KEY_CFG_PDC_PRIORITY, CONFIG_DEFAULT_PDC_PRIORITY, priority);
    AddParam<int>(KEY_CFG_PDC_PERIOD_MSEC, 1000, period);
    AddParam<int>(KEY_CFG_PDC_NUMA, CONFIG_DEFAULT_PDC_NUMA, numa);
    AddParam<bool>(KEY_CFG_PDC_SYNC_DRIVEN, CONFIG_DEFAULT_PDC_SYNC_DRIVEN);
    AddParam<bool>(KEY_CFG_PDC_MEAS_FROM_FILE, CONFIG_DEFAULT_PDC_MEAS_FROM_FILE);
    AddParam<std::string>(KEY_CFG_PDC_PACT2PDC, CONFIG_DEFAULT_PDC_PACT2PDC);
    AddParam<std::string>(KEY_CFG_PDC_OFFSET_PACT, CONFIG_DEFAULT_PDC_OFFSET_PACT);
    AddParam<int>(KEY_CFG_FDC_CPU, CONFIG_DEFAULT_FDC_CPU, cpu);
    AddParam<int>(KEY_CFG_FDC_PRIORITY, CONFIG_DEFAULT_FDC_PRIORITY, priority);
    AddParam<int>(KEY_CFG_FDC_PERIOD_MSEC, 1000, period);
    AddParam<int>(KEY_CFG_FDC_NUMA, CONFIG_DEFAULT_FDC_NUMA, numa);
    AddParam<bool>(KEY_CFG_FDC_SYNC_DRIVEN, CONFIG_DEFAULT_FDC_SYNC_DRIVEN);
    AddParam<bool>(KEY_CFG_FDC_MEAS_FROM_FILE, CONFIG_DEFAULT_FDC_MEAS_FROM_FILE);
    AddParam<std::string>(KEY_CFG_FDC_PSG2FDC, CONFIG_DEFAULT_FDC_PSG2FDC);
    AddParam<std::string>(KEY_CFG_FDC_SG2P, CONFIG_DEFAULT_FDC_SG2P);
    AddParam<std::string>(KEY_CFG_FDC_T1, CONFIG_DEFAULT_FDC_T1);
    AddParam<std::string>(KEY_CFG_FDC_T2, CONFIG_DEFAULT_FDC_T2);
    AddParam<std::string>(KEY_CFG_FDC_T3, CONFIG_DEFAULT_FDC_T3);
    AddParam<std::string>(KEY_CFG_FDC_MOD_P, CONFIG_DEFAULT_FDC_MOD_P);
    AddParam<std::string>(KEY_CFG_FDC_MOD_S, CONFIG_DEFAULT_FDC_MOD_S);
    AddParam<std::string>(KEY_CFG_FDC_MOD_G, CONFIG_DEFAULT_FDC_MOD_G);
    AddParam<std::string>(KEY_CFG_FDC_OFFSET_P, CONFIG_DEFAULT_FDC_OFFSET_P);
    AddParam<std::string>(KEY_CFG_FDC_OFFSET_S, CONFIG_DEFAULT_FDC_OFFSET_S);
    AddParam<std::string>(KEY_CFG_FDC_OFFSET_G, CONFIG_DEFAULT_FDC_OFFSET_G);
    AddParam<int>(KEY_CFG_LUT_CPU, CONFIG_DEFAULT_LUT_CPU, cpu);
    AddParam<int>(KEY_CFG_LUT_PRIORITY, CONFIG_DEFAULT_LUT_PRIORITY, priority);
    AddParam<int>(KEY_CFG_LUT_PERIOD_MSEC, 1000, period);
    AddParam<int>(KEY_CFG_LUT_NUMA, CONFIG_DEFAULT_LUT_NUMA, numa);
    AddParam<int>(KEY_CFG_PUB_CPU, CONFIG_DEFAULT_PUB_CPU, cpu);
    AddParam<int>(KEY_CFG_PUB_PRIORITY, CONFIG_DEFAULT_PUB_PRIORITY, priority);
    AddParam<int>(KEY_CFG_PUB_PERIOD_MSEC, 1000, period);
    AddParam<int>(KEY_CFG_PUB_NUMA, CONFIG_DEFAULT_PUB_NUMA, numa);
    AddParam<std::string>(KEY_CFG_PUB_TARGET_VAR_ENDPOINT, CONFIG_DEFAULT_PUB_TARGET_VAR_ENDPOINT,
                          ConfigRule::Address("dds.ps", false));
    AddParam<int>(KEY_CFG_RECEIVE_CPU, CONFIG_DEFAULT_RECEIVE_CPU, cpu);
    AddParam<int>(KEY_CFG_RECEIVE_PRIORITY, CONFIG_DEFAULT_RECEIVE_PRIORITY, priority);
    AddParam<int>(KEY_CFG_RECEIVE_PERIOD_MSEC, 300, period);
    AddParam<std::string>(KEY_CFG_SYNC_ENDPOINT, CONFIG_DEFAULT_SYNC_ENDPOINT, SyncEndpoint());
    AddParam<std::string>(KEY_CFG_SYNC_IFADDRESS, CONFIG_DEFAULT_SYNC_IFADDRESS, Ipv4Address());
}

Config::~Config() { M1_LOG_ENTRY(GetLogger()); }

void Config::ValidateConfig(const std::vector<std::string>& keys, const kop::Config& config) const {
    M1_LOG_ENTRY(GetLogger());
    quor::app::Config::ValidateConfig(keys, config);
    const auto names = [&keys](const std::string& key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
    if (names(KEY_CFG_SEGMENTS_NUM)) {
        const std::string message = KEY_CFG_SEGMENTS_NUM + " is read only.";
        LOG4CPLUS_ERROR(GetLogger(), message);
        KOP_THROW(message);
    }
    // The worker pool and its slices are fixed when an EDC run starts.
    if (names(KEY_CFG_EDC_NUM_WORKERS) && IsEdcRunning()) {
        const std::string message = KEY_CFG_EDC_NUM_WORKERS + " cannot change while the EDC loop runs.";
        LOG4CPLUS_ERROR(GetLogger(), message);
        KOP_THROW(message);
    }
}

}  // namespace m1::fyrctr
