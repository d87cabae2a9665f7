/*
 * Runs the PDC cycle on an actuator sample. CopyIn copies the actuator values, and SampleUsable
 * rejects values that are not finite. Compute records the raw sample and subtracts the PDC offset
 * in place. It then projects the result on the modes with the square PACT2PDC matrix and hands the
 * modes to the EDC loop and the recorder. Its counted warning is registered with the statistics
 * mailbox and removed after the thread stops.
 */
#include "m1/fyrctr/slow/activityPdc.hpp"

#include "m1/fyrctr/shared/dataContext.hpp"

#include "tavbase/exceptionBuilder.hpp"
#include "m1/fyrcore/utils.hpp"

#include <cblas.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>

namespace m1::fyrctr {

ActivityPdc::ActivityPdc(const std::string& name, quor::app::Application& app, DataContext& data)
    : SampleLoop(name, app, data,
                 {"ActivityPdc", KEY_CFG_PDC_CPU, KEY_CFG_PDC_PRIORITY, KEY_CFG_PDC_NUMA, KEY_CFG_PDC_SYNC_DRIVEN,
                  KEY_CFG_PDC_MEAS_FROM_FILE, KEY_CFG_PDC_PERIOD_MSEC, "Timeout waiting for PACT measurements (it = ",
                  "can't get PACT measurement from file", log4cplus::INFO_LOG_LEVEL,
                  "PACT measurements timestamp is 0 skip measurement (it = "},
                 data.Pdc().BuffersForLoop().pact_meas_shm, data.SimPactMeas()) {
    data.Mailbox().AddWarning(m_non_finite_samples, m_logger,
                              "PACT samples not used, holding a value that is not a finite number: ");
}

ActivityPdc::~ActivityPdc() {
    // Run calls this class's operations: the thread must end before they go.
    stop(nullptr);
    // The mailbox holds this warning's address, so it is removed before the member is destroyed.
    m_data.Mailbox().RemoveWarning(m_non_finite_samples);
}

void ActivityPdc::InitData() {
    m_data.Pdc().Init();
    m_data.Pdc().Load();
    m_non_finite_samples.Reset();
}

void ActivityPdc::Process(const Record& record, double ts, double ts_out) {
    CopyIn(record);
    Compute(ts, ts_out);
}

void ActivityPdc::CopyIn(const Record& record) {
    std::vector<float>& sample = m_data.Pdc().BuffersForLoop().pact_meas;
    // The record holds the whole mirror; the configured count may differ.
    std::copy_n(record.actuator, std::min(sample.size(), norvel::NORVEL_NUM_PACT), sample.begin());
}

bool ActivityPdc::SampleUsable() {
    // Such a value would reach the modes and, through the EDC loop, an actuator.
    if (fyrcore::AllFinite(m_data.Pdc().BuffersForLoop().pact_meas)) return true;
    m_non_finite_samples.Count();
    return false;
}

void ActivityPdc::Compute(double ts, double ts_out) {
    // Step 4 of SampleLoop::Cycle (sampleLoop.cpp): the sample recorded, the
    // offset subtracted, PACT2PDC x sample, the modes to the EDC loop
    // (LazyBuffer::Write) and recorded.
    DataPdc& pdc = m_data.Pdc();
    const int num_pact = pdc.NumPact();
    DataPdc::LoopBuffers& buffers = pdc.BuffersForLoop();
    const std::vector<float>& pact2pdc = pdc.Setup().pact2pdc;
    std::vector<float>& sample = buffers.pact_meas;
    std::vector<float>& modes = buffers.pdc_modes;
    // Checked first, because the BLAS calls below use num_pact, not the vectors' sizes.
    if (static_cast<int>(sample.size()) != num_pact || static_cast<int>(modes.size()) != num_pact ||
        pact2pdc.size() != static_cast<std::size_t>(num_pact) * static_cast<std::size_t>(num_pact)) {
        KOP_THROW("PDC loop data not initialised for " + std::to_string(num_pact) + " actuators");
    }
    // Recorded before the offset subtraction, so the record keeps the measured values.
    buffers.rec_pact_meas.AddSample(ts, sample.data());

    {
        fyrcore::DoubleBuffer& offset = m_data.OffsetPactPdc();
        // The read side is used in place under its mutex rather than copied out, so the lock is
        // held only for the subtraction.
        const std::lock_guard<std::mutex> lock(offset.Mutex());
        const std::vector<float>& values = offset.ReadSide();
        // Example: an offset of 3 values against 5 actuators corrects only the first 3.
        const int n = static_cast<int>(std::min(values.size(), sample.size()));
        cblas_saxpy(n, -1.0F, values.data(), 1, sample.data(), 1);
    }

    // modes = PACT2PDC × sample, a num_pact × num_pact row-major product; beta 0 means nothing is
    // accumulated.
    cblas_sgemv(CblasRowMajor, CblasNoTrans, num_pact, num_pact, 1.0F, pact2pdc.data(), num_pact,
                sample.data(), 1, 0.0F, modes.data(), 1);

    m_data.ModesPdc().Write(modes, ts_out);
    buffers.rec_modes_pdc.AddSample(ts_out, modes.data());
}

}  // namespace m1::fyrctr
