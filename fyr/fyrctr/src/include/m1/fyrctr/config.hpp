#pragma once

#include "kop/configTable.hpp"
#include "m1/fyrctr/constants.hpp"
#include "m1/fyrctr/logger.hpp"
#include "quor/app/config.hpp"

#include <atomic>
#include <span>
#include <string>
#include <vector>

namespace m1::fyrctr {

// Defaults used beyond the key table: the module name is also the
// application's, and the loop-start benchmark records as many samples.
inline constexpr char CONFIG_DEFAULT_MODNAME[] = "fyrctr";
inline constexpr int CONFIG_DEFAULT_REC_NUM_SAMPLES = 15000;
// The segment count the controller is built for: the default of
// cfg/segments_num, from which the counts of Config are preset.
inline constexpr int CONFIG_DEFAULT_NUM_SEGMENTS = 798;

// The controller's keys.
inline const std::string KEY_CFG_CPU = "cfg/cpu";
inline const std::string KEY_CFG_NUMA = "cfg/numa";
inline const std::string KEY_CFG_SEGMENTS_NUM = "cfg/segments_num";
inline const std::string KEY_CFG_ES_MEAS_FILENAME = "cfg/es_meas/filename";
inline const std::string KEY_CFG_ES_MEAS_LOOPBACK = "cfg/es_meas/loopback";
inline const std::string KEY_CFG_PACT_MEAS_FILENAME = "cfg/pact_meas/filename";
inline const std::string KEY_CFG_PACT_MEAS_LOOPBACK = "cfg/pact_meas/loopback";
inline const std::string KEY_CFG_REC_NUM_SAMPLES = "cfg/rec/num_samples";
inline const std::string KEY_CFG_EXT2MODES = "cfg/ext2modes";
inline const std::string KEY_CFG_SEGMENTS_ENABLED = "cfg/segments_enabled";
inline const std::string KEY_CFG_EDC_CPU = "cfg/edc/cpu";
inline const std::string KEY_CFG_EDC_PRIORITY = "cfg/edc/priority";
inline const std::string KEY_CFG_EDC_PERIOD_MSEC = "cfg/edc/period_msec";
inline const std::string KEY_CFG_EDC_NUMA = "cfg/edc/numa";
inline const std::string KEY_CFG_EDC_SYNC_DRIVEN = "cfg/edc/sync_driven";
inline const std::string KEY_CFG_EDC_MEAS_FROM_FILE = "cfg/edc/meas_from_file";
inline const std::string KEY_CFG_EDC_NUM_WORKERS = "cfg/edc/num_workers";
inline const std::string KEY_CFG_EDC_WORKERS_PERIOD_MSEC = "cfg/edc/workers/period_msec";
inline const std::string KEY_CFG_EDC_WORKERS_START_TIME_MSEC = "cfg/edc/workers/start_time_msec";
inline const std::string KEY_CFG_EDC_WORKERS_DELAY_USEC = "cfg/edc/workers/delay_usec";
inline const std::string KEY_CFG_EDC_WORKERS_PRIORITY = "cfg/edc/workers/priority";
inline const std::string KEY_CFG_EDC_WORKERS_CPU = "cfg/edc/workers/cpu";
inline const std::string KEY_CFG_EDC_WORKERS_NUMA = "cfg/edc/workers/numa";
inline const std::string KEY_CFG_EDC_WORKERS_SIZE = "cfg/edc/workers/size";
inline const std::string KEY_CFG_EDC_P2EDC = "cfg/edc/p2edc";
inline const std::string KEY_CFG_EDC_PACT2MODES = "cfg/edc/pact2modes";
inline const std::string KEY_CFG_EDC_MODES2PACT = "cfg/edc/modes2pact";
inline const std::string KEY_CFG_EDC_PID_FILTERS = "cfg/edc/pid_filters";
inline const std::string KEY_CFG_EDC_PID_ENABLED = "cfg/edc/pid_enabled";
inline const std::string KEY_CFG_EDC_FILTER_ENABLED = "cfg/edc/filter_enabled";
inline const std::string KEY_CFG_EDC_T1 = "cfg/edc/t1";
inline const std::string KEY_CFG_EDC_MOD_P = "cfg/edc/modulation_p";
inline const std::string KEY_CFG_EDC_MOD_PACT = "cfg/edc/modulation_pact";
inline const std::string KEY_CFG_EDC_OFFSET_P = "cfg/edc/offset_p";
inline const std::string KEY_CFG_EDC_OFFSET_PACT = "cfg/edc/offset_pact";
inline const std::string KEY_CFG_EDC_SAMPLING_PERIOD_SEC = "cfg/edc/sampling_period_sec";
inline const std::string KEY_CFG_EDC_RATE_LIMITER_ENABLED = "cfg/edc/rate_limiter/enabled";
inline const std::string KEY_CFG_EDC_RATE_LIMITER_UPPER_LIMIT = "cfg/edc/rate_limiter/upper_limit";
inline const std::string KEY_CFG_EDC_RATE_LIMITER_LOWER_LIMIT = "cfg/edc/rate_limiter/lower_limit";
inline const std::string KEY_CFG_EDC_MODES_PDC = "cfg/edc/modes_pdc";
inline const std::string KEY_CFG_EDC_MODES_FDC = "cfg/edc/modes_fdc";
inline const std::string KEY_CFG_PDC_CPU = "cfg/pdc/cpu";
inline const std::string KEY_CFG_PDC_PRIORITY = "cfg/pdc/priority";
inline const std::string KEY_CFG_PDC_PERIOD_MSEC = "cfg/pdc/period_msec";
inline const std::string KEY_CFG_PDC_NUMA = "cfg/pdc/numa";
inline const std::string KEY_CFG_PDC_SYNC_DRIVEN = "cfg/pdc/sync_driven";
inline const std::string KEY_CFG_PDC_MEAS_FROM_FILE = "cfg/pdc/meas_from_file";
inline const std::string KEY_CFG_PDC_PACT2PDC = "cfg/pdc/pact2pdc";
inline const std::string KEY_CFG_PDC_OFFSET_PACT = "cfg/pdc/offset_pact";
inline const std::string KEY_CFG_FDC_CPU = "cfg/fdc/cpu";
inline const std::string KEY_CFG_FDC_PRIORITY = "cfg/fdc/priority";
inline const std::string KEY_CFG_FDC_PERIOD_MSEC = "cfg/fdc/period_msec";
inline const std::string KEY_CFG_FDC_NUMA = "cfg/fdc/numa";
inline const std::string KEY_CFG_FDC_SYNC_DRIVEN = "cfg/fdc/sync_driven";
inline const std::string KEY_CFG_FDC_MEAS_FROM_FILE = "cfg/fdc/meas_from_file";
inline const std::string KEY_CFG_FDC_PSG2FDC = "cfg/fdc/psg2fdc";
inline const std::string KEY_CFG_FDC_SG2P = "cfg/fdc/sg2p";
inline const std::string KEY_CFG_FDC_T1 = "cfg/fdc/t1";
inline const std::string KEY_CFG_FDC_T2 = "cfg/fdc/t2";
inline const std::string KEY_CFG_FDC_T3 = "cfg/fdc/t3";
inline const std::string KEY_CFG_FDC_MOD_P = "cfg/fdc/modulation_p";
inline const std::string KEY_CFG_FDC_MOD_S = "cfg/fdc/modulation_s";
inline const std::string KEY_CFG_FDC_MOD_G = "cfg/fdc/modulation_g";
inline const std::string KEY_CFG_FDC_OFFSET_P = "cfg/fdc/offset_p";
inline const std::string KEY_CFG_FDC_OFFSET_S = "cfg/fdc/offset_s";
inline const std::string KEY_CFG_FDC_OFFSET_G = "cfg/fdc/offset_g";
inline const std::string KEY_CFG_LUT_CPU = "cfg/lut/cpu";
inline const std::string KEY_CFG_LUT_PRIORITY = "cfg/lut/priority";
inline const std::string KEY_CFG_LUT_PERIOD_MSEC = "cfg/lut/period_msec";
inline const std::string KEY_CFG_LUT_NUMA = "cfg/lut/numa";
inline const std::string KEY_CFG_PUB_CPU = "cfg/pub/cpu";
inline const std::string KEY_CFG_PUB_PRIORITY = "cfg/pub/priority";
inline const std::string KEY_CFG_PUB_PERIOD_MSEC = "cfg/pub/period_msec";
inline const std::string KEY_CFG_PUB_NUMA = "cfg/pub/numa";
inline const std::string KEY_CFG_PUB_TARGET_VAR_ENDPOINT = "cfg/pub/target_var_endpoint";
inline const std::string KEY_CFG_RECEIVE_CPU = "cfg/receive/cpu";
inline const std::string KEY_CFG_RECEIVE_PRIORITY = "cfg/receive/priority";
inline const std::string KEY_CFG_RECEIVE_PERIOD_MSEC = "cfg/receive/period_msec";
inline const std::string KEY_CFG_SYNC_ENDPOINT = "cfg/sync/endpoint";
inline const std::string KEY_CFG_SYNC_IFADDRESS = "cfg/sync/ifaddress";

// The controller's keys (after the framework's) in declaration order, with
// their defaults, rules and places in the online-database mirror.
std::span<const kop::ConfigKey> ConfigKeys();

// The controller's configuration: every key declared with its default, so
// that each one reads before and without a configuration document, and the
// mirror sizes derived from the segment count.
class Config : public quor::app::Config {
public:
    Config();
    ~Config() override;

    // Refuses a run-time change of the segment count, and of the EDC worker
    // count while an EDC loop runs; throws kop::Exception.
    void ValidateConfig(const std::vector<std::string>& keys, const kop::Config& config) const override;

    // Set by the EDC loops while they run (the worker pool is sized at start).
    void SetEdcRunning(bool running) { m_edc_running.store(running); }
    bool IsEdcRunning() const { return m_edc_running.load(); }

    // Counts for the segments, preset for the default segment count (the
    // rules of the keys that depend on them are fixed with these); rewritten
    // only by DataContext::Load.
    static constexpr int PRESET_NUM_ES = 6 * CONFIG_DEFAULT_NUM_SEGMENTS;
    static constexpr int PRESET_NUM_PACT = 3 * CONFIG_DEFAULT_NUM_SEGMENTS;
    int m_num_segments = CONFIG_DEFAULT_NUM_SEGMENTS;
    int m_num_es = PRESET_NUM_ES;
    int m_num_es_values = 3 * PRESET_NUM_ES;  // the P, S and G blocks of m_num_es each
    int m_num_pact = PRESET_NUM_PACT;

private:
    std::atomic<bool> m_edc_running{false};
};

}  // namespace m1::fyrctr
