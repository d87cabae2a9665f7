/*
 * Declares the controller's configuration: defaults for the framework's and the controller's keys,
 * the key paths under "cfg/", and a Config built on the application framework's Config. ConfigKeys
 * pairs the controller's keys with their defaults and rules. Config carries counts that start from
 * the default segment count and are later replaced by DataContext::Load. So rules fixed when keys
 * are declared see the preset counts, while run-time checks such as ReadWorkerCount read the
 * replaced m_num_pact.
 */
#pragma once

#include "kop/configTable.hpp"
#include "m1/fyrctr/config/constants.hpp"
#include "m1/fyrctr/config/logger.hpp"
#include "quor/app/config.hpp"

#include <span>
#include <string>
#include <vector>

namespace m1::fyrctr {

// Defaults of the framework's keys as the controller declares them; the
// module name is also the one main creates the application with.
inline constexpr char CONFIG_DEFAULT_VERSION[] = "0.2.0";
inline constexpr char CONFIG_DEFAULT_MODNAME[] = "fyrctr";
inline constexpr char CONFIG_DEFAULT_PROCNAME[] = "m1FyrCtr";
inline constexpr char CONFIG_DEFAULT_FILENAME[] = "";
inline constexpr char CONFIG_DEFAULT_LOGLEVEL[] = "INFO";
inline constexpr char CONFIG_DEFAULT_LOG_PROPERTIES[] = "fyrctr/log.properties";
inline constexpr char CONFIG_DEFAULT_SCXML_FILENAME[] = "quor/sm.xml";
inline constexpr char CONFIG_DEFAULT_SCXML_APPEND[] = "fyrctr/sm.xml";
inline constexpr char CONFIG_DEFAULT_REQ_ENDPOINT[] = "yod.rr://127.0.0.1:12081/";
inline constexpr char CONFIG_DEFAULT_SILD_URI_PREFIX[] = "tav.sild:/orv/quor/";
inline constexpr int CONFIG_DEFAULT_SILD_CONN_TIMEOUT = 2;
inline constexpr int CONFIG_DEFAULT_SILD_ASYNC_PERIOD = 1000;
inline constexpr bool CONFIG_DEFAULT_TRS_HEALTH_ENABLED = false;
inline constexpr char CONFIG_DEFAULT_DDS_QOS_PROFILE[] = "config/m1/dds/dds_qos_profile.xml";
inline constexpr char CONFIG_DEFAULT_DDS_QOS_PARTICIPANT[] = "Default_Participant";

// Defaults of the controller's keys (the periods and the loopback flags
// stand in the key table); the counts of Config are preset from the
// segment count.
inline constexpr int CONFIG_DEFAULT_CPU = -1;
// -1 is below 0, where SetPreferredNumaNode (and PinProcessToCpu for cfg/cpu) are declared to do
// nothing, so these defaults leave process placement to the system.
inline constexpr int CONFIG_DEFAULT_NUMA = -1;
// Every preset count in Config is a multiple of this value. Changing it moves them all, together
// with the key rules fixed from them.
inline constexpr int CONFIG_DEFAULT_NUM_SEGMENTS = 798;
inline constexpr char CONFIG_DEFAULT_ES_MEAS_FILENAME[] = "";
inline constexpr char CONFIG_DEFAULT_PACT_MEAS_FILENAME[] = "";
inline constexpr int CONFIG_DEFAULT_REC_NUM_SAMPLES = 15000;
inline constexpr char CONFIG_DEFAULT_EXT2MODES[] = "";
inline constexpr char CONFIG_DEFAULT_SEGMENTS_ENABLED[] = "";
inline constexpr int CONFIG_DEFAULT_EDC_CPU = -1;
inline constexpr int CONFIG_DEFAULT_EDC_PRIORITY = -1;
inline constexpr int CONFIG_DEFAULT_EDC_NUMA = -1;
inline constexpr bool CONFIG_DEFAULT_EDC_SYNC_DRIVEN = false;
inline constexpr bool CONFIG_DEFAULT_EDC_MEAS_FROM_FILE = false;
// Eight passes WorkerCountRule(2394). With the empty default slice text, SliceSizes gives seven
// slices of 2394 / 8 = 299 modes and a last one of 299 + 2394 % 8 = 301.
inline constexpr int CONFIG_DEFAULT_EDC_NUM_WORKERS = 8;
inline constexpr int CONFIG_DEFAULT_EDC_WORKERS_PRIORITY = -1;
// Eight blank-separated entries, as many as the default worker count; the NUMA list below has the
// same shape.
inline constexpr char CONFIG_DEFAULT_EDC_WORKERS_CPU[] = "-1 -1 -1 -1 -1 -1 -1 -1";
inline constexpr char CONFIG_DEFAULT_EDC_WORKERS_NUMA[] = "-1 -1 -1 -1 -1 -1 -1 -1";
// SliceSizes reads empty text as even division. A non-empty value must give one size of at least 1
// per worker, and the first ones must add up to exactly the mode count.
inline constexpr char CONFIG_DEFAULT_EDC_WORKERS_SIZE[] = "";
inline constexpr char CONFIG_DEFAULT_EDC_P2EDC[] = "";
inline constexpr char CONFIG_DEFAULT_EDC_PACT2MODES[] = "";
inline constexpr char CONFIG_DEFAULT_EDC_MODES2PACT[] = "";
inline constexpr char CONFIG_DEFAULT_EDC_PID_FILTERS[] = "";
inline constexpr bool CONFIG_DEFAULT_EDC_PID_ENABLED = true;
inline constexpr bool CONFIG_DEFAULT_EDC_FILTER_ENABLED = true;
inline constexpr char CONFIG_DEFAULT_EDC_T1[] = "";
inline constexpr char CONFIG_DEFAULT_EDC_MOD_P[] = "";
inline constexpr char CONFIG_DEFAULT_EDC_MOD_PACT[] = "";
inline constexpr char CONFIG_DEFAULT_EDC_OFFSET_P[] = "";
inline constexpr char CONFIG_DEFAULT_EDC_OFFSET_PACT[] = "";
inline constexpr float CONFIG_DEFAULT_EDC_SAMPLING_PERIOD_SEC = 0.002F;
inline constexpr bool CONFIG_DEFAULT_EDC_RATE_LIMITER_ENABLED = true;
inline constexpr float CONFIG_DEFAULT_EDC_RATE_LIMITER_UPPER_LIMIT = 100.0F;
inline constexpr float CONFIG_DEFAULT_EDC_RATE_LIMITER_LOWER_LIMIT = -100.0F;
// ReadModeList returns an empty list with no fault for empty text, so both mode-list defaults name
// no modes.
inline constexpr char CONFIG_DEFAULT_EDC_MODES_PDC[] = "";
inline constexpr char CONFIG_DEFAULT_EDC_MODES_FDC[] = "";
// The PDC, FDC, LUT, publisher and receive loops repeat the EDC loop's -1 placement defaults. Each
// of them is read through its own keys.
inline constexpr int CONFIG_DEFAULT_PDC_CPU = -1;
inline constexpr int CONFIG_DEFAULT_PDC_PRIORITY = -1;
inline constexpr int CONFIG_DEFAULT_PDC_NUMA = -1;
inline constexpr bool CONFIG_DEFAULT_PDC_SYNC_DRIVEN = false;
inline constexpr bool CONFIG_DEFAULT_PDC_MEAS_FROM_FILE = false;
inline constexpr char CONFIG_DEFAULT_PDC_PACT2PDC[] = "";
inline constexpr char CONFIG_DEFAULT_PDC_OFFSET_PACT[] = "";
inline constexpr int CONFIG_DEFAULT_FDC_CPU = -1;
inline constexpr int CONFIG_DEFAULT_FDC_PRIORITY = -1;
inline constexpr int CONFIG_DEFAULT_FDC_NUMA = -1;
inline constexpr bool CONFIG_DEFAULT_FDC_SYNC_DRIVEN = false;
inline constexpr bool CONFIG_DEFAULT_FDC_MEAS_FROM_FILE = false;
inline constexpr char CONFIG_DEFAULT_FDC_PSG2FDC[] = "";
inline constexpr char CONFIG_DEFAULT_FDC_SG2P[] = "";
inline constexpr char CONFIG_DEFAULT_FDC_T1[] = "";
inline constexpr char CONFIG_DEFAULT_FDC_T2[] = "";
inline constexpr char CONFIG_DEFAULT_FDC_T3[] = "";
inline constexpr char CONFIG_DEFAULT_FDC_MOD_P[] = "";
inline constexpr char CONFIG_DEFAULT_FDC_MOD_S[] = "";
inline constexpr char CONFIG_DEFAULT_FDC_MOD_G[] = "";
inline constexpr char CONFIG_DEFAULT_FDC_OFFSET_P[] = "";
inline constexpr char CONFIG_DEFAULT_FDC_OFFSET_S[] = "";
inline constexpr char CONFIG_DEFAULT_FDC_OFFSET_G[] = "";
inline constexpr int CONFIG_DEFAULT_LUT_CPU = -1;
inline constexpr int CONFIG_DEFAULT_LUT_PRIORITY = -1;
inline constexpr int CONFIG_DEFAULT_LUT_NUMA = -1;
inline constexpr int CONFIG_DEFAULT_PUB_CPU = -1;
inline constexpr int CONFIG_DEFAULT_PUB_PRIORITY = -1;
inline constexpr int CONFIG_DEFAULT_PUB_NUMA = -1;
inline constexpr char CONFIG_DEFAULT_PUB_TARGET_VAR_ENDPOINT[] = "dds.ps:///fyr_tv";
inline constexpr int CONFIG_DEFAULT_RECEIVE_CPU = -1;
inline constexpr int CONFIG_DEFAULT_RECEIVE_PRIORITY = -1;
inline constexpr char CONFIG_DEFAULT_SYNC_ENDPOINT[] = "127.0.0.1:57000";
inline constexpr char CONFIG_DEFAULT_SYNC_IFADDRESS[] = "127.0.0.1";

// The controller's keys.
inline const std::string KEY_CFG_CPU = "cfg/cpu";
inline const std::string KEY_CFG_NUMA = "cfg/numa";
// Unlike most keys, this one is not accepted as a run-time change (ValidateConfig). The Config
// counts are derived from it only when DataContext::Load runs.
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
// Checked twice: at load against the preset mode count, and through ReadWorkerCount against
// m_num_pact before each run. A value that passes at load can still be refused for a run.
inline const std::string KEY_CFG_EDC_NUM_WORKERS = "cfg/edc/num_workers";
inline const std::string KEY_CFG_EDC_WORKERS_PERIOD_MSEC = "cfg/edc/workers/period_msec";
inline const std::string KEY_CFG_EDC_WORKERS_START_TIME_MSEC = "cfg/edc/workers/start_time_msec";
inline const std::string KEY_CFG_EDC_WORKERS_DELAY_USEC = "cfg/edc/workers/delay_usec";
inline const std::string KEY_CFG_EDC_WORKERS_PRIORITY = "cfg/edc/workers/priority";
inline const std::string KEY_CFG_EDC_WORKERS_CPU = "cfg/edc/workers/cpu";
inline const std::string KEY_CFG_EDC_WORKERS_NUMA = "cfg/edc/workers/numa";
// Read by SliceSizes against cfg/edc/num_workers. Lowering the worker count leaves extra sizes,
// which are still checked for wholeness but ignored. Raising it makes a non-empty list too short,
// and it is refused until it is rewritten or emptied.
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
// Both mode lists go through ReadModeList, which splits at every single blank. A doubled or
// trailing blank stops the list there with NOT_A_NUMBER, keeping the modes read before it.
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

    // Refuses a run-time change of the segment count; throws kop::Exception.
    void ValidateConfig(const std::vector<std::string>& keys, const kop::Config& config) const override;

    // Refuses a segment count other than the one the controller is built
    // for: every holder, the loop data and the shared memory are sized for it
    // at start. Throws kop::Exception.
    static void RequireBuiltSegmentCount(int segments);

    // Counts for the segments, preset for the default segment count (the
    // rules of the keys that depend on them are fixed with these); rewritten
    // only by DataContext::Load.
    static constexpr int PRESET_NUM_ES = 6 * CONFIG_DEFAULT_NUM_SEGMENTS;
    // 3 × 798 = 2394 at the default segment count; this is the mode count WorkerCountRule is given
    // at load.
    static constexpr int PRESET_NUM_PACT = 3 * CONFIG_DEFAULT_NUM_SEGMENTS;
    int m_num_segments = CONFIG_DEFAULT_NUM_SEGMENTS;
    int m_num_es = PRESET_NUM_ES;
    // Initialised from PRESET_NUM_ES, not from m_num_es. Whoever replaces m_num_es must also
    // replace this to keep it at three times m_num_es (3 × 4788 = 14364 at the preset).
    int m_num_es_values = 3 * PRESET_NUM_ES;  // the P, S and G blocks of m_num_es each
    // The mode count of the EDC loop's data. ReadWorkerCount bounds cfg/edc/num_workers by it, so
    // a worker count above it, or below 1, is refused for a run.
    int m_num_pact = PRESET_NUM_PACT;
};

}  // namespace m1::fyrctr
