/*
 * Holds the PDC loop's PACT2PDC matrix, its local measurement and mode buffers, its shared-memory
 * handle and two recorders. Init reopens the PACT measurement shared memory, then resets the
 * matrix to identity and zeroes the buffers; Load replaces the matrix from its configured file.
 */
#include "m1/fyrctr/shared/dataPdc.hpp"

#include "m1/fyrcore/largeBuffer.hpp"
#include "m1/fyrctr/shared/loopData.hpp"

#include "kop/logger.hpp"

#include <log4cplus/loggingmacros.h>

#include <string>

namespace m1::fyrctr {

DataPdc::LoopBuffers::LoopBuffers()
    : pact_meas_shm(norvel::NORVEL_IPC_NAME_SHMMEAS_PACT), rec_pact_meas(ID_PACT_MEAS), rec_modes_pdc(ID_MODES_PDC) {}

DataPdc::DataPdc(Config& config) : m_config(config), m_num_pact(config.m_num_pact) { M1_LOG_ENTRY(GetLogger()); }

DataPdc::~DataPdc() { M1_LOG_ENTRY(GetLogger()); }

void DataPdc::Create() { M1_LOG_ENTRY(GetLogger()); }

void DataPdc::Init() {
    M1_LOG_ENTRY(GetLogger());
    LOG4CPLUS_INFO(GetLogger(), "DataPdc initialization");
    CheckSegmentCount(m_config);
    // A front end restarted since the last run made its objects anew.
    m_buffers.pact_meas_shm.Reopen();
    const auto pact = static_cast<std::size_t>(m_num_pact);
    m_buffers.pact_meas.assign(pact, 0.0f);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized PACT meas (local) to 0.0");
    fyrcore::AssignIdentity(m_setup.pact2pdc, m_num_pact, m_num_pact);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized PACT2PDC to identity");
    m_buffers.pdc_modes.assign(pact, 0.0f);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized PDC modes (local) to 0.0");
    const int capacity = m_config.GetParam<int>(KEY_CFG_REC_NUM_SAMPLES);
    m_buffers.rec_pact_meas.Init(capacity, m_num_pact);
    m_buffers.rec_modes_pdc.Init(capacity, m_num_pact);
}

namespace {

// Used by both Load and CheckFiles, so both read the same key with the same num_pact x num_pact
// size.
MatrixFile Pact2Pdc(int num_pact) { return {KEY_CFG_PDC_PACT2PDC, ID_MAT_PACT2PDC, num_pact, num_pact}; }

}  // namespace

void DataPdc::Load() {
    M1_LOG_ENTRY(GetLogger());
    LoadMatrixFromKey(m_config, Pact2Pdc(m_num_pact), m_setup.pact2pdc);
}

// Requires that the PACT measurement shared-memory name is either free or holds a usable object.
void DataPdc::CheckFiles() const {
    const MatrixFile files[] = {Pact2Pdc(m_num_pact)};
    CheckMatrixFiles(m_config, files);
    norvel::RequireSharedMemoryOrNothing(m_buffers.pact_meas_shm.ObjectName());
}

}  // namespace m1::fyrctr
