/*
 * Holds the FDC loop's matrices (SG2P, PSG2FDC, T1 to T3) and its local buffers, shared-memory
 * handle and mode recorder. Init reopens the ES shared memory, then sets zero or identity defaults
 * and sizes the buffers from the configured counts. Load then reads the five files in the order
 * MatrixFiles lists them.
 */
#include "m1/fyrctr/shared/dataFdc.hpp"

#include "m1/fyrcore/largeBuffer.hpp"
#include "m1/fyrctr/shared/loopData.hpp"

#include "kop/logger.hpp"

#include <log4cplus/loggingmacros.h>

#include <string>

namespace m1::fyrctr {

// Binds the ES measurement handle to its IPC name and names the FDC modes recorder.
DataFdc::LoopBuffers::LoopBuffers() : es_meas_shm(norvel::NORVEL_IPC_NAME_SHMMEAS_ES), rec_modes_fdc(ID_MODES_FDC) {}

DataFdc::DataFdc(Config& config)
    : m_config(config),
      m_num_pact(config.m_num_pact),
      m_num_es(config.m_num_es),
      m_num_es_values(config.m_num_es_values) {
    M1_LOG_ENTRY(GetLogger());
}

DataFdc::~DataFdc() { M1_LOG_ENTRY(GetLogger()); }

void DataFdc::Create() { M1_LOG_ENTRY(GetLogger()); }

void DataFdc::Init() {
    M1_LOG_ENTRY(GetLogger());
    LOG4CPLUS_INFO(GetLogger(), "DataFdc initialization");
    // The counts are those the shared-memory records were sized with.
    CheckSegmentCount(m_config);
    // A front end restarted since the last run made its objects anew.
    m_buffers.es_meas_shm.Reopen();
    const auto pact = static_cast<std::size_t>(m_num_pact);
    const auto es = static_cast<std::size_t>(m_num_es);
    const auto values = static_cast<std::size_t>(m_num_es_values);
    m_buffers.psg.assign(values, 0.0f);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized ES meas. (local) to 0.0");
    // SG2P is num_es rows by 2*num_es columns, matching the dimensions in MatrixFiles.
    fyrcore::AssignLarge(m_setup.sg2p, es * 2 * es, 0.0f);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized SG2P matrix to 0.0");
    fyrcore::AssignIdentity(m_setup.psg2fdc, m_num_pact, m_num_es_values);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized PSG2EDC matrix to identity");
    m_setup.t1.assign(2 * es, 0.0f);
    m_setup.t2.assign(2 * es, 0.0f);
    m_setup.t3.assign(2 * es, 0.0f);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized T1, T2, T3 to 0.0");
    m_buffers.in_plane_compensation.assign(es, 0.0f);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized ES piston in-plane compensation (local) to 0.0");
    m_buffers.fdc_modes.assign(pact, 0.0f);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized FDC Modes (local) to 0.0");
    // One recorder column per actuator, holding the configured number of samples.
    m_buffers.rec_modes_fdc.Init(m_config.GetParam<int>(KEY_CFG_REC_NUM_SAMPLES), m_num_pact);
}

// Load pairs these entries with its target vectors by position, so the two orders must stay the
// same.
std::array<MatrixFile, 5> DataFdc::MatrixFiles() const {
    return {{{KEY_CFG_FDC_SG2P, ID_MAT_SG2P, m_num_es, 2 * m_num_es},
             {KEY_CFG_FDC_PSG2FDC, ID_MAT_PSG2FDC, m_num_pact, m_num_es_values},
             {KEY_CFG_FDC_T1, ID_MAT_T1, m_num_es, 2},
             {KEY_CFG_FDC_T2, ID_MAT_T2, m_num_es, 2},
             {KEY_CFG_FDC_T3, ID_MAT_T3, m_num_es, 2}}};
}

void DataFdc::CheckFiles() const { CheckMatrixFiles(m_config, MatrixFiles()); }

void DataFdc::Load() {
    M1_LOG_ENTRY(GetLogger());
    const auto files = MatrixFiles();
    // Listed in the same order as MatrixFiles.
    std::vector<float>* const values[] = {&m_setup.sg2p, &m_setup.psg2fdc, &m_setup.t1, &m_setup.t2, &m_setup.t3};
    for (std::size_t i = 0; i < files.size(); ++i) LoadMatrixFromKey(m_config, files[i], *values[i]);
}

}  // namespace m1::fyrctr
