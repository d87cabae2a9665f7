/*
 * Declares the controller's configuration keys, with defaults from the CONFIG_DEFAULT_ constants,
 * value rules on some keys, and mirror places. The constructor then adds cross-checks that read
 * several pending values together. ModeCount turns the pending segment count into three modes per
 * segment, the bound used by CheckModeList and CheckWorkerSizes. The segment count is guarded
 * twice. On document load, RequireBuiltSegmentCount refuses any count but the built one.
 * ValidateConfig refuses every change that names the key at all.
 */
#include "m1/fyrctr/config/config.hpp"

#include "kop/logger.hpp"
#include "tavbase/exceptionBuilder.hpp"

#include "m1/fyrctr/config/edcRules.hpp"

#include <algorithm>
#include <climits>
#include <limits>
#include <optional>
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
    // Sixteen stamps of 8 bytes each, 128 bytes per sample, added to 4-byte floats: 3 per edge
    // sensor and 6 per actuator.
    constexpr long long kTimestampsPerSample = 16;
    const long long bytes_per_sample =
        static_cast<long long>(sizeof(float)) * (3LL * num_es + 6LL * num_pact) + kTimestampsPerSample * 8;
    // Page count times page size from sysconf, taken in long long.
    const long long memory = static_cast<long long>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    // Example with illustrative counts giving 2528 bytes per sample: 8 GiB (8589934592 bytes)
    // allows 3397917 samples. The floor of 1 keeps the range 1..most from being empty.
    const long long most = std::max(1LL, memory / bytes_per_sample);
    ConfigRule rule = ConfigRule::IntRange(1, most);
    // The text reports the memory in MB (memory >> 20, 8 GiB reads 8192), and the lambda keeps its
    // own copy of the range.
    return {rule.Allowed() + " samples (all recorders together within the machine's " + std::to_string(memory >> 20) +
                " MB)",
            [rule](const auto& value) { return rule.Accepts(value); }};
}

// A node the machine lacks is taken, like a thread's CPU it lacks: the
// loop's numa_set_preferred fails without harm and the run goes on. Every
// negative value leaves the thread's memory policy alone.
ConfigRule NumaNode() {
    // The check returns true for every value, so this rule never refuses; it only supplies the
    // text.
    return {"a NUMA node, or a negative number (not set)", [](const auto&) { return true; }};
}
ConfigRule NumaNodes() {
    // The bounds span all of int, so any list of ints passes, negatives included.
    const ConfigRule rule = ConfigRule::IntList(INT_MIN, INT_MAX, false);
    return {"at least one of blank-separated NUMA nodes, negative for not set",
            [rule](const auto& value) { return rule.Accepts(value); }};
}

// The rules of the counts hold for the counts a configuration is built with.
ConfigRule RecorderSamples() { return RecorderCapacity(Config::PRESET_NUM_ES, Config::PRESET_NUM_PACT); }
// WorkerCountRule builds the bound from the preset actuator count.
ConfigRule WorkerCount() { return WorkerCountRule(Config::PRESET_NUM_PACT); }
ConfigRule WorkersStartTime() { return ConfigRule::IntAtLeast(0); }
// Zero and negative periods are refused.
ConfigRule SamplingPeriod() { return ConfigRule::Positive(); }

// The modes a configuration gives: three per segment (none while the
// segment count is no int, which its type check refuses, or gives more modes
// than an int counts; the start-up refuses every count but the records').
std::optional<int> ModeCount(const kop::Config::PendingValue& value) {
    // PendingInt yields nothing when the pending segment value is not an int, and then no mode
    // count is given.
    const auto segments = kop::Config::PendingInt(value(KEY_CFG_SEGMENTS_NUM));
    if (!segments) return std::nullopt;
    // 3LL makes the product in long long. Example: 1000000000 segments give 3000000000 modes,
    // above INT_MAX (2147483647), so the test below yields nothing instead of overflowing int.
    const long long modes = 3LL * *segments;
    // With no count, the mode-list and slice checks skip, but CheckDocumentSegmentCount still
    // refuses such a segment count.
    if (modes < std::numeric_limits<int>::min() || modes > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(modes);
}

// Each entry of the list at key a mode of the configuration (ReadModeList).
void CheckModeList(const kop::Config::PendingValue& value, const std::string& key) {
    const std::string text = value(key);
    const auto modes = ModeCount(value);
    // Nothing is refused while the mode count is unknown. Otherwise the list passes only when
    // ReadModeList's result is Fault::NONE.
    if (!modes || ReadModeList(text, *modes).fault == ModeList::Fault::NONE) return;
    // Example: 6 segments give 18 modes, so the refusal asks for indices 0..17.
    kop::Config::Refuse(key, text, "mode indices 0.." + std::to_string(*modes - 1) + " separated by single blanks");
}

// Configured slices fit the worker count and the modes (SliceSizes); the
// empty list, an even division, is left to the worker count's own rule.
void CheckWorkerSizes(const kop::Config::PendingValue& value) {
    const std::string text = value(KEY_CFG_EDC_WORKERS_SIZE);
    const auto modes = ModeCount(value);
    const auto workers = kop::Config::PendingInt(value(KEY_CFG_EDC_NUM_WORKERS));
    // Skips on an empty list, or when the mode count or worker count is not an int.
    if (text.empty() || !modes || !workers) return;
    (void)SliceSizes(text, *workers, *modes);
}

// A document giving another segment count, however spelt, fails to load, so
// that the values in force stand.
void CheckDocumentSegmentCount(const kop::Config::PendingValue& value) {
    // A non-int count is left to the key's type check; an int count must equal the built one.
    if (const auto segments = kop::Config::PendingInt(value(KEY_CFG_SEGMENTS_NUM))) {
        Config::RequireBuiltSegmentCount(*segments);
    }
}

// Lets the two loopback rows store their bool values in the mirror as int.
constexpr kop::MirrorAs AS_INT = kop::MirrorAs::INT;

// The framework's keys come first, with the controller's defaults.
constexpr kop::FrameworkDefaults FRAMEWORK = KOP_FRAMEWORK_DEFAULTS;

// The controller's keys in declaration order, each with the place of its
// value in the online-database mirror, which writes them in its own order
// with the declared type, or as int where a row says so.
constexpr kop::ConfigKey KEYS[] = {
    // key                                 default                                      rule                    mirror
    {&KEY_CFG_CPU,                          CONFIG_DEFAULT_CPU,                          nullptr,                1},
    {&KEY_CFG_NUMA,                         CONFIG_DEFAULT_NUMA,                         nullptr,                2},
    {&KEY_CFG_SEGMENTS_NUM,                 CONFIG_DEFAULT_NUM_SEGMENTS,                 nullptr,                10},
    {&KEY_CFG_ES_MEAS_FILENAME,             CONFIG_DEFAULT_ES_MEAS_FILENAME,             nullptr,                3},
    {&KEY_CFG_ES_MEAS_LOOPBACK,             true,                                        nullptr,                4, AS_INT},
    {&KEY_CFG_PACT_MEAS_FILENAME,           CONFIG_DEFAULT_PACT_MEAS_FILENAME,           nullptr,                5},
    {&KEY_CFG_PACT_MEAS_LOOPBACK,           true,                                        nullptr,                6, AS_INT},
    {&KEY_CFG_REC_NUM_SAMPLES,              CONFIG_DEFAULT_REC_NUM_SAMPLES,              RecorderSamples,        7},
    {&KEY_CFG_EXT2MODES,                    CONFIG_DEFAULT_EXT2MODES,                    nullptr,                8},
    {&KEY_CFG_SEGMENTS_ENABLED,             CONFIG_DEFAULT_SEGMENTS_ENABLED,             nullptr,                9},
    {&KEY_CFG_EDC_CPU,                      CONFIG_DEFAULT_EDC_CPU,                      ConfigRule::Cpu,        11},
    {&KEY_CFG_EDC_PRIORITY,                 CONFIG_DEFAULT_EDC_PRIORITY,                 nullptr,                12},
    {&KEY_CFG_EDC_PERIOD_MSEC,              3,                                           ConfigRule::PeriodMsec, 13},
    {&KEY_CFG_EDC_NUMA,                     CONFIG_DEFAULT_EDC_NUMA,                     NumaNode,               14},
    {&KEY_CFG_EDC_SYNC_DRIVEN,              CONFIG_DEFAULT_EDC_SYNC_DRIVEN,              nullptr,                15},
    {&KEY_CFG_EDC_MEAS_FROM_FILE,           CONFIG_DEFAULT_EDC_MEAS_FROM_FILE,           nullptr,                16},
    {&KEY_CFG_EDC_NUM_WORKERS,              CONFIG_DEFAULT_EDC_NUM_WORKERS,              WorkerCount,            17},
    {&KEY_CFG_EDC_WORKERS_PERIOD_MSEC,      2000,                                        ConfigRule::PeriodMsec, 18},
    {&KEY_CFG_EDC_WORKERS_START_TIME_MSEC,  100,                                         WorkersStartTime,       19},
    {&KEY_CFG_EDC_WORKERS_DELAY_USEC,       300,                                         nullptr,                20},
    {&KEY_CFG_EDC_WORKERS_PRIORITY,         CONFIG_DEFAULT_EDC_WORKERS_PRIORITY,         nullptr,                21},
    {&KEY_CFG_EDC_WORKERS_CPU,              CONFIG_DEFAULT_EDC_WORKERS_CPU,              ConfigRule::CpuList,    22},
    {&KEY_CFG_EDC_WORKERS_NUMA,             CONFIG_DEFAULT_EDC_WORKERS_NUMA,             NumaNodes,              23},
    {&KEY_CFG_EDC_WORKERS_SIZE,             CONFIG_DEFAULT_EDC_WORKERS_SIZE,             nullptr,                24},
    {&KEY_CFG_EDC_P2EDC,                    CONFIG_DEFAULT_EDC_P2EDC,                    nullptr,                25},
    {&KEY_CFG_EDC_PACT2MODES,               CONFIG_DEFAULT_EDC_PACT2MODES,               nullptr,                26},
    {&KEY_CFG_EDC_MODES2PACT,               CONFIG_DEFAULT_EDC_MODES2PACT,               nullptr,                27},
    {&KEY_CFG_EDC_PID_FILTERS,              CONFIG_DEFAULT_EDC_PID_FILTERS,              nullptr,                28},
    {&KEY_CFG_EDC_PID_ENABLED,              CONFIG_DEFAULT_EDC_PID_ENABLED,              nullptr,                39},
    {&KEY_CFG_EDC_FILTER_ENABLED,           CONFIG_DEFAULT_EDC_FILTER_ENABLED,           nullptr,                40},
    {&KEY_CFG_EDC_T1,                       CONFIG_DEFAULT_EDC_T1,                       nullptr,                29},
    {&KEY_CFG_EDC_MOD_P,                    CONFIG_DEFAULT_EDC_MOD_P,                    nullptr,                30},
    {&KEY_CFG_EDC_MOD_PACT,                 CONFIG_DEFAULT_EDC_MOD_PACT,                 nullptr,                31},
    {&KEY_CFG_EDC_OFFSET_P,                 CONFIG_DEFAULT_EDC_OFFSET_P,                 nullptr,                32},
    {&KEY_CFG_EDC_OFFSET_PACT,              CONFIG_DEFAULT_EDC_OFFSET_PACT,              nullptr,                33},
    {&KEY_CFG_EDC_SAMPLING_PERIOD_SEC,      CONFIG_DEFAULT_EDC_SAMPLING_PERIOD_SEC,      SamplingPeriod,         34},
    {&KEY_CFG_EDC_RATE_LIMITER_ENABLED,     CONFIG_DEFAULT_EDC_RATE_LIMITER_ENABLED,     nullptr,                41},
    {&KEY_CFG_EDC_RATE_LIMITER_UPPER_LIMIT, CONFIG_DEFAULT_EDC_RATE_LIMITER_UPPER_LIMIT, ConfigRule::Finite,     35},
    {&KEY_CFG_EDC_RATE_LIMITER_LOWER_LIMIT, CONFIG_DEFAULT_EDC_RATE_LIMITER_LOWER_LIMIT, ConfigRule::Finite,     36},
    {&KEY_CFG_EDC_MODES_PDC,                CONFIG_DEFAULT_EDC_MODES_PDC,                nullptr,                37},
    {&KEY_CFG_EDC_MODES_FDC,                CONFIG_DEFAULT_EDC_MODES_FDC,                nullptr,                38},
    {&KEY_CFG_PDC_CPU,                      CONFIG_DEFAULT_PDC_CPU,                      ConfigRule::Cpu,        42},
    {&KEY_CFG_PDC_PRIORITY,                 CONFIG_DEFAULT_PDC_PRIORITY,                 nullptr,                43},
    {&KEY_CFG_PDC_PERIOD_MSEC,              1000,                                        nullptr,                44},
    {&KEY_CFG_PDC_NUMA,                     CONFIG_DEFAULT_PDC_NUMA,                     NumaNode,               45},
    {&KEY_CFG_PDC_SYNC_DRIVEN,              CONFIG_DEFAULT_PDC_SYNC_DRIVEN,              nullptr,                46},
    {&KEY_CFG_PDC_MEAS_FROM_FILE,           CONFIG_DEFAULT_PDC_MEAS_FROM_FILE,           nullptr,                47},
    {&KEY_CFG_PDC_PACT2PDC,                 CONFIG_DEFAULT_PDC_PACT2PDC,                 nullptr,                48},
    {&KEY_CFG_PDC_OFFSET_PACT,              CONFIG_DEFAULT_PDC_OFFSET_PACT,              nullptr,                49},
    {&KEY_CFG_FDC_CPU,                      CONFIG_DEFAULT_FDC_CPU,                      ConfigRule::Cpu,        50},
    {&KEY_CFG_FDC_PRIORITY,                 CONFIG_DEFAULT_FDC_PRIORITY,                 nullptr,                51},
    {&KEY_CFG_FDC_PERIOD_MSEC,              1000,                                        nullptr,                52},
    {&KEY_CFG_FDC_NUMA,                     CONFIG_DEFAULT_FDC_NUMA,                     NumaNode,               53},
    {&KEY_CFG_FDC_SYNC_DRIVEN,              CONFIG_DEFAULT_FDC_SYNC_DRIVEN,              nullptr,                54},
    {&KEY_CFG_FDC_MEAS_FROM_FILE,           CONFIG_DEFAULT_FDC_MEAS_FROM_FILE,           nullptr,                55},
    {&KEY_CFG_FDC_PSG2FDC,                  CONFIG_DEFAULT_FDC_PSG2FDC,                  nullptr,                57},
    {&KEY_CFG_FDC_SG2P,                     CONFIG_DEFAULT_FDC_SG2P,                     nullptr,                56},
    {&KEY_CFG_FDC_T1,                       CONFIG_DEFAULT_FDC_T1,                       nullptr,                64},
    {&KEY_CFG_FDC_T2,                       CONFIG_DEFAULT_FDC_T2,                       nullptr,                65},
    {&KEY_CFG_FDC_T3,                       CONFIG_DEFAULT_FDC_T3,                       nullptr,                66},
    {&KEY_CFG_FDC_MOD_P,                    CONFIG_DEFAULT_FDC_MOD_P,                    nullptr,                58},
    {&KEY_CFG_FDC_MOD_S,                    CONFIG_DEFAULT_FDC_MOD_S,                    nullptr,                59},
    {&KEY_CFG_FDC_MOD_G,                    CONFIG_DEFAULT_FDC_MOD_G,                    nullptr,                60},
    {&KEY_CFG_FDC_OFFSET_P,                 CONFIG_DEFAULT_FDC_OFFSET_P,                 nullptr,                61},
    {&KEY_CFG_FDC_OFFSET_S,                 CONFIG_DEFAULT_FDC_OFFSET_S,                 nullptr,                62},
    {&KEY_CFG_FDC_OFFSET_G,                 CONFIG_DEFAULT_FDC_OFFSET_G,                 nullptr,                63},
    {&KEY_CFG_LUT_CPU,                      CONFIG_DEFAULT_LUT_CPU,                      ConfigRule::Cpu,        67},
    {&KEY_CFG_LUT_PRIORITY,                 CONFIG_DEFAULT_LUT_PRIORITY,                 nullptr,                68},
    {&KEY_CFG_LUT_PERIOD_MSEC,              1000,                                        nullptr,                69},
    {&KEY_CFG_LUT_NUMA,                     CONFIG_DEFAULT_LUT_NUMA,                     NumaNode,               70},
    {&KEY_CFG_PUB_CPU,                      CONFIG_DEFAULT_PUB_CPU,                      ConfigRule::Cpu,        71},
    {&KEY_CFG_PUB_PRIORITY,                 CONFIG_DEFAULT_PUB_PRIORITY,                 nullptr,                72},
    {&KEY_CFG_PUB_PERIOD_MSEC,              1000,                                        nullptr,                73},
    {&KEY_CFG_PUB_NUMA,                     CONFIG_DEFAULT_PUB_NUMA,                     NumaNode,               74},
    {&KEY_CFG_PUB_TARGET_VAR_ENDPOINT,      CONFIG_DEFAULT_PUB_TARGET_VAR_ENDPOINT,      nullptr,                75},
    {&KEY_CFG_RECEIVE_CPU,                  CONFIG_DEFAULT_RECEIVE_CPU,                  ConfigRule::Cpu,        76},
    {&KEY_CFG_RECEIVE_PRIORITY,             CONFIG_DEFAULT_RECEIVE_PRIORITY,             nullptr,                77},
    {&KEY_CFG_RECEIVE_PERIOD_MSEC,          300,                                         ConfigRule::PeriodMsec, 78},
    {&KEY_CFG_SYNC_ENDPOINT,                CONFIG_DEFAULT_SYNC_ENDPOINT,                nullptr,                79},
    {&KEY_CFG_SYNC_IFADDRESS,               CONFIG_DEFAULT_SYNC_IFADDRESS,               nullptr,                80},
};
// A table whose mirror places fail MirrorPlacesValid does not compile.
static_assert(kop::MirrorPlacesValid(KEYS));

}  // namespace

// A view of the static table, valid for the whole program.
std::span<const kop::ConfigKey> ConfigKeys() { return KEYS; }

Config::Config() : quor::app::Config(LOGGER_NAME) {
    M1_LOG_ENTRY(GetLogger());
    GetLogger().setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    AddParams(kop::FrameworkKeys(FRAMEWORK));
    AddParams(KEYS);
    // Framework checks are registered before the controller's cross-checks below.
    AddFrameworkChecks();
    // The segment count first: the mode lists and slices are checked against
    // the modes it gives, and a wrong count must be named, not a right list.
    AddCrossCheck(CheckDocumentSegmentCount);
    // Each lambda binds one key to CheckModeList, since a cross-check receives only the pending
    // values.
    AddCrossCheck([](const PendingValue& value) { CheckModeList(value, KEY_CFG_EDC_MODES_PDC); });
    AddCrossCheck([](const PendingValue& value) { CheckModeList(value, KEY_CFG_EDC_MODES_FDC); });
    // Slices come last: they depend on both the worker count and the modes.
    AddCrossCheck(CheckWorkerSizes);
}

Config::~Config() { M1_LOG_ENTRY(GetLogger()); }

// Static, so the free function CheckDocumentSegmentCount calls it without an instance. Example: if
// the build's count were 6, a document giving 8 throws "<key> is 8 but the controller is built for
// 6 segments.", while 6 returns silently.
void Config::RequireBuiltSegmentCount(int segments) {
    if (segments == CONFIG_DEFAULT_NUM_SEGMENTS) return;
    KOP_THROW(KEY_CFG_SEGMENTS_NUM + " is " + std::to_string(segments) + " but the controller is built for " +
              std::to_string(CONFIG_DEFAULT_NUM_SEGMENTS) + " segments.");
}

// Every change whose keys name the segment count is refused, even with the built value, since only
// presence in keys is tested. A loaded document, by contrast, passes when its count matches the
// build.
void Config::ValidateConfig(const std::vector<std::string>& keys, const kop::Config& config) const {
    M1_LOG_ENTRY(GetLogger());
    quor::app::Config::ValidateConfig(keys, config);
    const auto names = [&keys](const std::string& key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
    if (names(KEY_CFG_SEGMENTS_NUM)) {
        const std::string message = KEY_CFG_SEGMENTS_NUM + " is read only.";
        LOG4CPLUS_ERROR(GetLogger(), message);
        KOP_THROW(message);
    }
}

}  // namespace m1::fyrctr
