/*
 * Runs the FDC cycle on an edge-sensor sample held as one buffer of three blocks, P, S and G, each
 * NumEs long. CopyIn fills the blocks from the record, and SampleUsable rejects samples that are
 * not finite. Compute checks every size, then conditions, modulates and offsets the sample in
 * place. Two matrix-vector products then give the in-plane compensation and the FDC modes, which
 * go to the EDC loop and the recorder. Both counted warnings are registered with the statistics
 * mailbox for its thread to report, and the destructor removes them again.
 */
#include "m1/fyrctr/slow/activityFdc.hpp"

#include "m1/fyrctr/shared/dataContext.hpp"

#include "tavbase/exceptionBuilder.hpp"
#include "koprt/assert.hpp"
#include "koprt/frameworkLogger.hpp"
#include "m1/fyrcore/utils.hpp"

#include <cblas.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>

namespace m1::fyrctr {

namespace {

// The place the framework reports for a failed check of the tables' sample
// numbers: P against S, and P against G.
constexpr const char* MODULATION_CHECK_FILE = "fyr/fyrctr/src/dataFdc";
constexpr const char* MODULATION_CHECK_FUNCTION = "AddModulations";
// The first counted value of a failure; the event text hands it to WriteAssertionFailure as the
// place of the check.
constexpr int P_S_CHECK_LINE = 262;
constexpr int P_G_CHECK_LINE = 263;

}  // namespace

ActivityFdc::ActivityFdc(const std::string& name, quor::app::Application& app, DataContext& data)
    : SampleLoop(name, app, data,
                 {"ActivityFdc", KEY_CFG_FDC_CPU, KEY_CFG_FDC_PRIORITY, KEY_CFG_FDC_NUMA, KEY_CFG_FDC_SYNC_DRIVEN,
                  KEY_CFG_FDC_MEAS_FROM_FILE, KEY_CFG_FDC_PERIOD_MSEC, "Timeout waiting for ES measurements (it = ",
                  "can't get ES measurement from file", log4cplus::DEBUG_LOG_LEVEL,
                  "ES measurements with 0 timestamp, try next SYNC period (it = "},
                 data.Fdc().BuffersForLoop().es_meas_shm, data.SimEsMeas()) {
    data.Mailbox().AddWarning(m_non_finite_samples, m_logger,
                              "ES samples not used, holding a value that is not a finite number: ");
    // The event text passes only the first counted value to the assertion formatter; the two
    // sample numbers stay with the warning.
    data.Mailbox().AddWarning(m_out_of_step, kop::GetLogger(), log4cplus::ERROR_LOG_LEVEL,
                              [](std::ostream& os, const kop::CountedWarning::Values& v) {
                                  kop::WriteAssertionFailure(os, MODULATION_CHECK_FILE, MODULATION_CHECK_FUNCTION,
                                                             static_cast<int>(v[0]));
                              });
}

ActivityFdc::~ActivityFdc() {
    // Run calls this class's operations: the thread must end before they go.
    stop(nullptr);
    // Done after the stop: the mailbox holds these warnings' addresses, so they leave its list
    // before they are destroyed.
    m_data.Mailbox().RemoveWarning(m_non_finite_samples);
    m_data.Mailbox().RemoveWarning(m_out_of_step);
}

void ActivityFdc::InitData() {
    m_data.Fdc().Init();
    m_data.Fdc().Load();
    // The offset copies then never allocate in a cycle.
    m_offset.reserve(static_cast<std::size_t>(std::max(m_data.Fdc().NumEs(), 0)) + norvel::NORVEL_NUM_ES);
    // The counters restart for each run.
    m_non_finite_samples.Reset();
    m_out_of_step.Reset();
}

void ActivityFdc::Process(const Record& record, double ts_out) {
    CopyIn(record);
    // ts_out is passed for both arguments, and Compute ignores the first.
    Compute(ts_out, ts_out);
}

void ActivityFdc::CopyIn(const Record& record) {
    DataFdc& fdc = m_data.Fdc();
    std::vector<float>& sample = fdc.BuffersForLoop().psg;
    const auto es = static_cast<std::size_t>(std::max(fdc.NumEs(), 0));
    // Example: 4 sensors need at least 12 floats, with P at 0..3, S at 4..7 and G at 8..11.
    if (sample.size() < 3 * es) KOP_THROW("FDC loop data not initialised for " + std::to_string(es) + " edge sensors");
    // The record holds the whole mirror; the configured count may differ.
    const std::size_t n = std::min(es, norvel::NORVEL_NUM_ES);
    float* psg = sample.data();
    std::copy_n(record.piston, n, psg);
    std::copy_n(record.shear, n, psg + es);
    std::copy_n(record.gap, n, psg + 2 * es);
}

bool ActivityFdc::SampleUsable() {
    if (fyrcore::AllFinite(m_data.Fdc().BuffersForLoop().psg)) return true;
    m_non_finite_samples.Count();
    return false;
}

void ActivityFdc::Compute(double /*ts*/, double ts_out) {
    // Step 4 of SampleLoop::Cycle (sampleLoop.cpp): Condition, AddModulations
    // and AddOffsets (here), the in-plane compensation and the modes, both to
    // the EDC loop (LazyBuffer::Write, DoubleBuffer::Set), and the modes recorded.
    DataFdc& fdc = m_data.Fdc();
    const DataFdc::RunSetup& setup = fdc.Setup();
    DataFdc::LoopBuffers& buffers = fdc.BuffersForLoop();
    const int num_es = fdc.NumEs();
    const int num_pact = fdc.NumPact();
    const int num_values = fdc.NumEsValues();
    const auto es = static_cast<std::size_t>(num_es);
    // Every size is checked before any BLAS call, because those calls read and write by the
    // dimensions given to them, not by the vectors' sizes.
    if (num_values != 3 * num_es || buffers.psg.size() != static_cast<std::size_t>(num_values) ||
        buffers.in_plane_compensation.size() != es || buffers.fdc_modes.size() != static_cast<std::size_t>(num_pact) ||
        setup.sg2p.size() != es * 2 * es ||
        setup.psg2fdc.size() != static_cast<std::size_t>(num_pact) * static_cast<std::size_t>(num_values) ||
        setup.t1.size() != 2 * es || setup.t2.size() != 2 * es || setup.t3.size() != 2 * es) {
        KOP_THROW("FDC loop data not initialised for " + std::to_string(num_es) + " edge sensors");
    }

    // The order matters: conditioning works on the sample as read, and modulations and offsets are
    // added on top of it.
    Condition();
    AddModulations();
    AddOffsets();

    const float* psg = buffers.psg.data();
    // SG2P is NumEs × 2·NumEs, row-major, and multiplies the S and G blocks, which lie next to
    // each other from psg + es.
    cblas_sgemv(CblasRowMajor, CblasNoTrans, num_es, 2 * num_es, 1.0F, setup.sg2p.data(), 2 * num_es, psg + es, 1,
                0.0F, buffers.in_plane_compensation.data(), 1);
    // PSG2FDC is NumPact × 3·NumEs and multiplies the whole buffer, giving one value per mode.
    cblas_sgemv(CblasRowMajor, CblasNoTrans, num_pact, num_values, 1.0F, setup.psg2fdc.data(), num_values, psg, 1,
                0.0F, buffers.fdc_modes.data(), 1);

    m_data.ModesFdc().Write(buffers.fdc_modes, ts_out);
    m_data.InPlaneCompensation().Set(buffers.in_plane_compensation);
    buffers.rec_modes_fdc.AddSample(ts_out, buffers.fdc_modes.data());
}

void ActivityFdc::Condition() {
    DataFdc& fdc = m_data.Fdc();
    const DataFdc::RunSetup& setup = fdc.Setup();
    const std::size_t es = static_cast<std::size_t>(fdc.NumEs());
    float* p = fdc.BuffersForLoop().psg.data();
    float* s = p + es;
    float* g = s + es;
    const float* t1 = setup.t1.data();
    const float* t2 = setup.t2.data();
    const float* t3 = setup.t3.data();
    for (std::size_t i = 0; i < es; ++i) {
        // Each block is conditioned with the other two as they were read.
        const float pi = p[i];
        const float si = s[i];
        const float gi = g[i];
        // Example: P=1, S=2, G=3 with T1's pair (0.5, 0) gives P = 0.5·2 + 1 + 0·3 = 2. S and G
        // are computed from the saved 1, 2, 3 and do not see the new P.
        p[i] = (t1[2 * i] * si + pi) + t1[2 * i + 1] * gi;
        s[i] = (t2[2 * i] * pi + si) + t2[2 * i + 1] * gi;
        g[i] = (t3[2 * i] * pi + gi) + t3[2 * i + 1] * si;
    }
}

void ActivityFdc::AddModulations() {
    DataFdc& fdc = m_data.Fdc();
    fyrcore::Modulation* tables[3] = {&m_data.ModulationPFdc(), &m_data.ModulationSFdc(), &m_data.ModulationGFdc()};
    int numbers[3] = {0, 0, 0};
    const std::size_t es = static_cast<std::size_t>(fdc.NumEs());
    float* psg = fdc.BuffersForLoop().psg.data();
    for (int k = 0; k < 3; ++k) {
        // GetNextSample reports the row's sample number through numbers[k]; a null row adds
        // nothing.
        const float* row = tables[k]->GetNextSample(numbers[k]);
        // Capped at the sensor count, so a wider table row does not spill into the next block.
        const int n = static_cast<int>(std::min(es, static_cast<std::size_t>(tables[k]->GetSampleSize())));
        if (row != nullptr) cblas_saxpy(n, 1.0F, row, 1, psg + k * es, 1);
    }
    // The three tables play in step. A failed check is reported as the
    // framework reports a failed assertion, off the cycle; the cycle goes on.
    if (numbers[0] != numbers[1]) m_out_of_step.Count({P_S_CHECK_LINE, numbers[0], numbers[1]});
    if (numbers[0] != numbers[2]) m_out_of_step.Count({P_G_CHECK_LINE, numbers[0], numbers[2]});
    // P's number is reported as the FDC modulation sample number.
    m_stats.sample_nr_mod = numbers[0];
}

void ActivityFdc::AddOffsets() {
    DataFdc& fdc = m_data.Fdc();
    fyrcore::DoubleBuffer* buffers[3] = {&m_data.OffsetPFdc(), &m_data.OffsetSFdc(), &m_data.OffsetGFdc()};
    const std::size_t es = static_cast<std::size_t>(fdc.NumEs());
    float* psg = fdc.BuffersForLoop().psg.data();
    for (int k = 0; k < 3; ++k) {
        // Copied into m_offset, whose capacity InitData reserved, so a copy that fits needs no
        // allocation in the cycle.
        buffers[k]->CopyTo(m_offset);
        // A shorter offset adds only to the first values of the block; a longer one is cut at
        // NumEs.
        const int n = static_cast<int>(std::min(es, m_offset.size()));
        cblas_saxpy(n, 1.0F, m_offset.data(), 1, psg + k * es, 1);
    }
}

}  // namespace m1::fyrctr
