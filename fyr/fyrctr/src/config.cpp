/*
 * Declares the controller's configuration: the framework keys with the controller's defaults, then
 * a table of its own keys. Each row gives a default, an optional rule limiting the values
 * accepted, and a place in the online-database mirror. The constructor registers both sets, and
 * ConfigKeys exposes the same table. ValidateConfig runs the base checks, then refuses any change
 * naming the segment count, or the EDC worker count while IsEdcRunning is true. Several rules take
 * their limits from the running machine (memory, NUMA nodes) or from the preset counts.
 */
#include "m1/fyrctr/config.hpp"

#include "kop/logger.hpp"
#include "tavbase/exceptionBuilder.hpp"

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
    // Each sample carries 16 stamps of 8 bytes, 128 bytes in all, beside its floats: 3 per edge
    // sensor and 6 per actuator.
    constexpr long long kTimestampsPerSample = 16;
    // Example with illustrative counts of 100 edge sensors and 50 actuators: 4 × (300 + 300) + 128
    // = 2528 bytes per sample.
    const long long bytes_per_sample =
        static_cast<long long>(sizeof(float)) * (3LL * num_es + 6LL * num_pact) + kTimestampsPerSample * 8;
    // Physical memory in bytes, page count times page size, multiplied in long long.
    const long long memory = static_cast<long long>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    // At 16 GiB (17179869184 bytes) and 2528 bytes per sample the bound is 6795834 samples. The
    // max keeps it at least 1, so the range 1..most is never empty even when one sample outweighs
    // the memory figure.
    const long long most = std::max(1LL, memory / bytes_per_sample);
    // The rule's text is the range's Allowed text plus the memory in MB (memory >> 20, so 16 GiB
    // reads 16384). Its check delegates to a copy of the range held by the lambda, which outlives
    // this call.
    ConfigRule rule = ConfigRule::IntRange(1, most);
    return {rule.Allowed() + " samples (all recorders together within the machine's " + std::to_string(memory >> 20) +
                " MB)",
            [rule](const auto& value) { return rule.Accepts(value); }};
}

// Valid exactly when wendrik::Ipv4 constructs from the text without throwing a std::exception; the
// built object is discarded.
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
        // Only the address part decides the result; the port the split fills in is not tested
        // here.
        kop::Helper::SplitAddrPort(text, address, port);
        return IsIpv4(address);
    });
}

ConfigRule NumaNode() {
    // The text and range follow the machine's highest node. Example: with highest 1 the values -1,
    // 0 and 1 pass; with highest -1 only -1 passes.
    const int highest = HighestNumaNode();
    const ConfigRule range = ConfigRule::IntRange(-1, highest);
    return {highest < 0 ? "-1: this machine has no NUMA support"
                        : "-1 (not set) or a NUMA node of this machine, 0.." + std::to_string(highest),
            [range](const auto& value) { return range.Accepts(value); }};
}

ConfigRule Ipv4Address() { return ConfigRule::Text("an IPv4 address, such as 127.0.0.1", IsIpv4); }

// The rules of the counts hold for the counts a configuration is built with.
ConfigRule RecorderSamples() { return RecorderCapacity(Config::PRESET_NUM_ES, Config::PRESET_NUM_PACT); }
// Between one worker and the preset actuator count.
ConfigRule WorkerCount() { return ConfigRule::IntRange(1, Config::PRESET_NUM_PACT); }
ConfigRule WorkerSizes() { return ConfigRule::IntList(1, Config::PRESET_NUM_PACT, true); }
// Same node bounds as NumaNode, applied to each entry of a list.
ConfigRule NumaNodes() { return ConfigRule::IntList(-1, HighestNumaNode(), false); }
// Start time in ms from 0 to 60000, at most a minute; the delay rule below is in µs from 0 to
// 1000000, at most a second.
ConfigRule WorkersStartTime() { return ConfigRule::IntRange(0, 60000); }
ConfigRule WorkersDelay() { return ConfigRule::IntRange(0, 1000000); }
// Sampling period in seconds, up to 60; the table's default is 0.002.
ConfigRule SamplingPeriod() { return ConfigRule::FloatRange(0.0, 60.0, true); }
ConfigRule Topic() { return ConfigRule::Address("dds.ps", false); }

// Short alias used by the two loopback rows, whose bool values the mirror stores as int.
constexpr kop::MirrorAs AS_INT = kop::MirrorAs::INT;

// The framework's keys come first, with the controller's defaults.
constexpr kop::FrameworkDefaults FRAMEWORK = {
    .version = "0.2.0",
    .modname = CONFIG_DEFAULT_MODNAME,
    .procname = "m1FyrCtr",
    .filename = "",
    .log_level = "INFO",
    .log_properties = "fyrctr/log.properties",
    .sm_scxml = "quor/sm.xml",
    .sm_scxml_append = "fyrctr/sm.xml",
    .req_endpoint = "yod.rr://127.0.0.1:12081/",
    .sild_uri_prefix = "tav.sild:/orv/quor/",
    .sild_conn_timeout = 2,
    .sild_async_period = 1000,
    .trs_health_enabled = false,
    .dds_qos_profile = "config/m1/dds/dds_qos_profile.xml",
    .dds_qos_participant = "Default_Participant",
};

// The controller's keys in declaration order, each with the place of its
// value in the online-database mirror, which writes them in its own order
// with the declared type, or as int where a row says so.
constexpr kop::ConfigKey KEYS[] = {
    // key                                  default                         rule                    mirror
    {&KEY_CFG_CPU,                          -1,                             ConfigRule::Cpu,        1},
    {&KEY_CFG_NUMA,                         -1,                             NumaNode,               2},
    {&KEY_CFG_SEGMENTS_NUM,                 CONFIG_DEFAULT_NUM_SEGMENTS,    nullptr,                10},
    {&KEY_CFG_ES_MEAS_FILENAME,             "",                             nullptr,                3},
    {&KEY_CFG_ES_MEAS_LOOPBACK,             true,                           nullptr,                4, AS_INT},
    {&KEY_CFG_PACT_MEAS_FILENAME,           "",                             nullptr,                5},
    {&KEY_CFG_PACT_MEAS_LOOPBACK,           true,                           nullptr,                6, AS_INT},
    {&KEY_CFG_REC_NUM_SAMPLES,              CONFIG_DEFAULT_REC_NUM_SAMPLES, RecorderSamples,        7},
    {&KEY_CFG_EXT2MODES,                    "",                             nullptr,                8},
    {&KEY_CFG_SEGMENTS_ENABLED,             "",                             nullptr,                9},
    {&KEY_CFG_EDC_CPU,                      -1,                             ConfigRule::Cpu,        11},
    {&KEY_CFG_EDC_PRIORITY,                 -1,                             ConfigRule::Priority,   12},
    {&KEY_CFG_EDC_PERIOD_MSEC,              3,                              ConfigRule::PeriodMsec, 13},
    {&KEY_CFG_EDC_NUMA,                     -1,                             NumaNode,               14},
    {&KEY_CFG_EDC_SYNC_DRIVEN,              false,                          nullptr,                15},
    {&KEY_CFG_EDC_MEAS_FROM_FILE,           false,                          nullptr,                16},
    {&KEY_CFG_EDC_NUM_WORKERS,              8,                              WorkerCount,            17},
    {&KEY_CFG_EDC_WORKERS_PERIOD_MSEC,      2000,                           ConfigRule::PeriodMsec, 18},
    {&KEY_CFG_EDC_WORKERS_START_TIME_MSEC,  100,                            WorkersStartTime,       19},
    {&KEY_CFG_EDC_WORKERS_DELAY_USEC,       300,                            WorkersDelay,           20},
    {&KEY_CFG_EDC_WORKERS_PRIORITY,         -1,                             ConfigRule::Priority,   21},
    {&KEY_CFG_EDC_WORKERS_CPU,              "-1 -1 -1 -1 -1 -1 -1 -1",      ConfigRule::CpuList,    22},
    {&KEY_CFG_EDC_WORKERS_NUMA,             "-1 -1 -1 -1 -1 -1 -1 -1",      NumaNodes,              23},
    {&KEY_CFG_EDC_WORKERS_SIZE,             "",                             WorkerSizes,            24},
    {&KEY_CFG_EDC_P2EDC,                    "",                             nullptr,                25},
    {&KEY_CFG_EDC_PACT2MODES,               "",                             nullptr,                26},
    {&KEY_CFG_EDC_MODES2PACT,               "",                             nullptr,                27},
    {&KEY_CFG_EDC_PID_FILTERS,              "",                             nullptr,                28},
    {&KEY_CFG_EDC_PID_ENABLED,              true,                           nullptr,                39},
    {&KEY_CFG_EDC_FILTER_ENABLED,           true,                           nullptr,                40},
    {&KEY_CFG_EDC_T1,                       "",                             nullptr,                29},
    {&KEY_CFG_EDC_MOD_P,                    "",                             nullptr,                30},
    {&KEY_CFG_EDC_MOD_PACT,                 "",                             nullptr,                31},
    {&KEY_CFG_EDC_OFFSET_P,                 "",                             nullptr,                32},
    {&KEY_CFG_EDC_OFFSET_PACT,              "",                             nullptr,                33},
    {&KEY_CFG_EDC_SAMPLING_PERIOD_SEC,      0.002F,                         SamplingPeriod,         34},
    {&KEY_CFG_EDC_RATE_LIMITER_ENABLED,     true,                           nullptr,                41},
    {&KEY_CFG_EDC_RATE_LIMITER_UPPER_LIMIT, 100.0F,                         ConfigRule::Finite,     35},
    {&KEY_CFG_EDC_RATE_LIMITER_LOWER_LIMIT, -100.0F,                        ConfigRule::Finite,     36},
    {&KEY_CFG_EDC_MODES_PDC,                "",                             nullptr,                37},
    {&KEY_CFG_EDC_MODES_FDC,                "",                             nullptr,                38},
    {&KEY_CFG_PDC_CPU,                      -1,                             ConfigRule::Cpu,        42},
    {&KEY_CFG_PDC_PRIORITY,                 -1,                             ConfigRule::Priority,   43},
    {&KEY_CFG_PDC_PERIOD_MSEC,              1000,                           ConfigRule::PeriodMsec, 44},
    {&KEY_CFG_PDC_NUMA,                     -1,                             NumaNode,               45},
    {&KEY_CFG_PDC_SYNC_DRIVEN,              false,                          nullptr,                46},
    {&KEY_CFG_PDC_MEAS_FROM_FILE,           false,                          nullptr,                47},
    {&KEY_CFG_PDC_PACT2PDC,                 "",                             nullptr,                48},
    {&KEY_CFG_PDC_OFFSET_PACT,              "",                             nullptr,                49},
    {&KEY_CFG_FDC_CPU,                      -1,                             ConfigRule::Cpu,        50},
    {&KEY_CFG_FDC_PRIORITY,                 -1,                             ConfigRule::Priority,   51},
    {&KEY_CFG_FDC_PERIOD_MSEC,              1000,                           ConfigRule::PeriodMsec, 52},
    {&KEY_CFG_FDC_NUMA,                     -1,                             NumaNode,               53},
    {&KEY_CFG_FDC_SYNC_DRIVEN,              false,                          nullptr,                54},
    {&KEY_CFG_FDC_MEAS_FROM_FILE,           false,                          nullptr,                55},
    {&KEY_CFG_FDC_PSG2FDC,                  "",                             nullptr,                57},
    {&KEY_CFG_FDC_SG2P,                     "",                             nullptr,                56},
    {&KEY_CFG_FDC_T1,                       "",                             nullptr,                64},
    {&KEY_CFG_FDC_T2,                       "",                             nullptr,                65},
    {&KEY_CFG_FDC_T3,                       "",                             nullptr,                66},
    {&KEY_CFG_FDC_MOD_P,                    "",                             nullptr,                58},
    {&KEY_CFG_FDC_MOD_S,                    "",                             nullptr,                59},
    {&KEY_CFG_FDC_MOD_G,                    "",                             nullptr,                60},
    {&KEY_CFG_FDC_OFFSET_P,                 "",                             nullptr,                61},
    {&KEY_CFG_FDC_OFFSET_S,                 "",                             nullptr,                62},
    {&KEY_CFG_FDC_OFFSET_G,                 "",                             nullptr,                63},
    {&KEY_CFG_LUT_CPU,                      -1,                             ConfigRule::Cpu,        67},
    {&KEY_CFG_LUT_PRIORITY,                 -1,                             ConfigRule::Priority,   68},
    {&KEY_CFG_LUT_PERIOD_MSEC,              1000,                           ConfigRule::PeriodMsec, 69},
    {&KEY_CFG_LUT_NUMA,                     -1,                             NumaNode,               70},
    {&KEY_CFG_PUB_CPU,                      -1,                             ConfigRule::Cpu,        71},
    {&KEY_CFG_PUB_PRIORITY,                 -1,                             ConfigRule::Priority,   72},
    {&KEY_CFG_PUB_PERIOD_MSEC,              1000,                           ConfigRule::PeriodMsec, 73},
    {&KEY_CFG_PUB_NUMA,                     -1,                             NumaNode,               74},
    {&KEY_CFG_PUB_TARGET_VAR_ENDPOINT,      "dds.ps:///fyr_tv",             Topic,                  75},
    {&KEY_CFG_RECEIVE_CPU,                  -1,                             ConfigRule::Cpu,        76},
    {&KEY_CFG_RECEIVE_PRIORITY,             -1,                             ConfigRule::Priority,   77},
    {&KEY_CFG_RECEIVE_PERIOD_MSEC,          300,                            ConfigRule::PeriodMsec, 78},
    {&KEY_CFG_SYNC_ENDPOINT,                "127.0.0.1:57000",              SyncEndpoint,           79},
    {&KEY_CFG_SYNC_IFADDRESS,               "127.0.0.1",                    Ipv4Address,            80},
};
// Checked at compile time, so a new row needs a mirror place that MirrorPlacesValid accepts.
// Places need not follow row order: the PID and filter switches sit at 39 and 40, between 28 and
// 29.
static_assert(kop::MirrorPlacesValid(KEYS));

}  // namespace

// A view of the static table, so the span stays valid for the whole program.
std::span<const kop::ConfigKey> ConfigKeys() { return KEYS; }

Config::Config() : quor::app::Config(LOGGER_NAME) {
    M1_LOG_ENTRY(GetLogger());
    GetLogger().setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    AddParams(kop::FrameworkKeys(FRAMEWORK));
    AddParams(KEYS);
}

Config::~Config() { M1_LOG_ENTRY(GetLogger()); }

// keys lists the keys a change names. The base validation runs first, so its refusals come before
// the two controller rules.
void Config::ValidateConfig(const std::vector<std::string>& keys, const kop::Config& config) const {
    M1_LOG_ENTRY(GetLogger());
    quor::app::Config::ValidateConfig(keys, config);
    const auto names = [&keys](const std::string& key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
    // Only presence in keys is tested, so a change is refused even when it resends the current
    // segment count.
    if (names(KEY_CFG_SEGMENTS_NUM)) {
        const std::string message = KEY_CFG_SEGMENTS_NUM + " is read only.";
        LOG4CPLUS_ERROR(GetLogger(), message);
        // The same text goes to the log and into the thrown exception.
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
