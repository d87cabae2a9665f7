/*
 * Writes a fixed list of configuration values to the sild under this module's prefix each time a
 * configuration is set. SetConfig first lets the base class take the configuration. It then walks
 * MIRRORED in order and, by each entry's Type, reads the parameter as int, bool, float or string.
 * Each value is written under the prefix plus its key, with a timestamp taken just before the
 * read. The list, not the configuration, decides which keys are mirrored and as which type.
 */
#include "m1/fyrctr/sildInterface.hpp"

#include "kop/logger.hpp"
#include "m1/fyrctr/config.hpp"
#include "tavsrv/tavSildUtil.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrctr {

namespace {

// Picks the template type used both to read and to write a mirrored value.
enum class Type { INT, BOOL, FLOAT, STRING };

struct Mirrored {
    // Binds to a key constant, so the table holds no string copies.
    const std::string& key;
    Type type;
};

// Mirror order, which differs from the declaration order. The two loopback
// flags are declared bool but read and written as int (0 or 1).
const Mirrored MIRRORED[] = {
    {KEY_CFG_CPU, Type::INT},
    {KEY_CFG_NUMA, Type::INT},
    {KEY_CFG_ES_MEAS_FILENAME, Type::STRING},
    {KEY_CFG_ES_MEAS_LOOPBACK, Type::INT},
    {KEY_CFG_PACT_MEAS_FILENAME, Type::STRING},
    {KEY_CFG_PACT_MEAS_LOOPBACK, Type::INT},
    {KEY_CFG_REC_NUM_SAMPLES, Type::INT},
    {KEY_CFG_EXT2MODES, Type::STRING},
    {KEY_CFG_SEGMENTS_ENABLED, Type::STRING},
    {KEY_CFG_SEGMENTS_NUM, Type::INT},
    {KEY_CFG_EDC_CPU, Type::INT},
    {KEY_CFG_EDC_PRIORITY, Type::INT},
    {KEY_CFG_EDC_PERIOD_MSEC, Type::INT},
    {KEY_CFG_EDC_NUMA, Type::INT},
    {KEY_CFG_EDC_SYNC_DRIVEN, Type::BOOL},
    {KEY_CFG_EDC_MEAS_FROM_FILE, Type::BOOL},
    {KEY_CFG_EDC_NUM_WORKERS, Type::INT},
    {KEY_CFG_EDC_WORKERS_PERIOD_MSEC, Type::INT},
    {KEY_CFG_EDC_WORKERS_START_TIME_MSEC, Type::INT},
    {KEY_CFG_EDC_WORKERS_DELAY_USEC, Type::INT},
    {KEY_CFG_EDC_WORKERS_PRIORITY, Type::INT},
    {KEY_CFG_EDC_WORKERS_CPU, Type::STRING},
    {KEY_CFG_EDC_WORKERS_NUMA, Type::STRING},
    {KEY_CFG_EDC_WORKERS_SIZE, Type::STRING},
    {KEY_CFG_EDC_P2EDC, Type::STRING},
    {KEY_CFG_EDC_PACT2MODES, Type::STRING},
    {KEY_CFG_EDC_MODES2PACT, Type::STRING},
    {KEY_CFG_EDC_PID_FILTERS, Type::STRING},
    {KEY_CFG_EDC_T1, Type::STRING},
    {KEY_CFG_EDC_MOD_P, Type::STRING},
    {KEY_CFG_EDC_MOD_PACT, Type::STRING},
    {KEY_CFG_EDC_OFFSET_P, Type::STRING},
    {KEY_CFG_EDC_OFFSET_PACT, Type::STRING},
    {KEY_CFG_EDC_SAMPLING_PERIOD_SEC, Type::FLOAT},
    {KEY_CFG_EDC_RATE_LIMITER_UPPER_LIMIT, Type::FLOAT},
    {KEY_CFG_EDC_RATE_LIMITER_LOWER_LIMIT, Type::FLOAT},
    {KEY_CFG_EDC_MODES_PDC, Type::STRING},
    {KEY_CFG_EDC_MODES_FDC, Type::STRING},
    {KEY_CFG_EDC_PID_ENABLED, Type::BOOL},
    {KEY_CFG_EDC_FILTER_ENABLED, Type::BOOL},
    {KEY_CFG_EDC_RATE_LIMITER_ENABLED, Type::BOOL},
    {KEY_CFG_PDC_CPU, Type::INT},
    {KEY_CFG_PDC_PRIORITY, Type::INT},
    {KEY_CFG_PDC_PERIOD_MSEC, Type::INT},
    {KEY_CFG_PDC_NUMA, Type::INT},
    {KEY_CFG_PDC_SYNC_DRIVEN, Type::BOOL},
    {KEY_CFG_PDC_MEAS_FROM_FILE, Type::BOOL},
    {KEY_CFG_PDC_PACT2PDC, Type::STRING},
    {KEY_CFG_PDC_OFFSET_PACT, Type::STRING},
    {KEY_CFG_FDC_CPU, Type::INT},
    {KEY_CFG_FDC_PRIORITY, Type::INT},
    {KEY_CFG_FDC_PERIOD_MSEC, Type::INT},
    {KEY_CFG_FDC_NUMA, Type::INT},
    {KEY_CFG_FDC_SYNC_DRIVEN, Type::BOOL},
    {KEY_CFG_FDC_MEAS_FROM_FILE, Type::BOOL},
    {KEY_CFG_FDC_SG2P, Type::STRING},
    {KEY_CFG_FDC_PSG2FDC, Type::STRING},
    {KEY_CFG_FDC_MOD_P, Type::STRING},
    {KEY_CFG_FDC_MOD_S, Type::STRING},
    {KEY_CFG_FDC_MOD_G, Type::STRING},
    {KEY_CFG_FDC_OFFSET_P, Type::STRING},
    {KEY_CFG_FDC_OFFSET_S, Type::STRING},
    {KEY_CFG_FDC_OFFSET_G, Type::STRING},
    {KEY_CFG_FDC_T1, Type::STRING},
    {KEY_CFG_FDC_T2, Type::STRING},
    {KEY_CFG_FDC_T3, Type::STRING},
    {KEY_CFG_LUT_CPU, Type::INT},
    {KEY_CFG_LUT_PRIORITY, Type::INT},
    {KEY_CFG_LUT_PERIOD_MSEC, Type::INT},
    {KEY_CFG_LUT_NUMA, Type::INT},
    {KEY_CFG_PUB_CPU, Type::INT},
    {KEY_CFG_PUB_PRIORITY, Type::INT},
    {KEY_CFG_PUB_PERIOD_MSEC, Type::INT},
    {KEY_CFG_PUB_NUMA, Type::INT},
    {KEY_CFG_PUB_TARGET_VAR_ENDPOINT, Type::STRING},
    {KEY_CFG_RECEIVE_CPU, Type::INT},
    {KEY_CFG_RECEIVE_PRIORITY, Type::INT},
    {KEY_CFG_RECEIVE_PERIOD_MSEC, Type::INT},
    {KEY_CFG_SYNC_ENDPOINT, Type::STRING},
    {KEY_CFG_SYNC_IFADDRESS, Type::STRING},
};
// Pins the table's length: adding or removing an entry fails to compile until this count is
// changed with it.
static_assert(std::size(MIRRORED) == 80);

template <class T>
void MirrorKey(kop::SildInterface& sild, const std::string& prefix, const kop::Config& config, const std::string& key) {
    const std::int64_t now = orv::sild::TavSildUtil::Now();  // before the value is read
    // Write receives the full name, prefix plus key, and the parameter is read with the same type
    // T it is written as.
    sild.Write<T>(prefix + key, config.GetParam<T>(key), now);
}

}  // namespace

SildInterface::SildInterface(const std::string& prefix) : quor::app::SildInterface(prefix) {
    M1_LOG_ENTRY(GetLogger());
}

SildInterface::~SildInterface() { M1_LOG_ENTRY(GetLogger()); }

void SildInterface::SetConfig(const quor::app::Config& config) {
    M1_LOG_ENTRY(GetLogger());
    // The base sets the prefix ("<sild_uri_prefix><modname>/") as it writes.
    quor::app::SildInterface::SetConfig(config);
    // Read after the base call, so the loop uses the prefix that call set; one copy serves all 80
    // writes.
    const std::string prefix = m_prefix;
    for (const Mirrored& item : MIRRORED) {
        // There is no default case, so compilers that check switch coverage can flag a new Type
        // value left unhandled.
        switch (item.type) {
            case Type::INT:
                MirrorKey<int>(*this, prefix, config, item.key);
                break;
            case Type::BOOL:
                MirrorKey<bool>(*this, prefix, config, item.key);
                break;
            case Type::FLOAT:
                MirrorKey<float>(*this, prefix, config, item.key);
                break;
            case Type::STRING:
                MirrorKey<std::string>(*this, prefix, config, item.key);
                break;
        }
    }
}

}  // namespace m1::fyrctr
