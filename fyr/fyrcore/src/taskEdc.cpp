/*
 * Runs one mode-space control step per cycle for a block of actuators and edge sensors. Execute
 * projects the piston measurements through P2EDC and the rate-limiter corrections through
 * PACT2MODES into modes, and lets enabled PDC or FDC values replace modes. It then passes each
 * mode through its own PidFilterContext, records the mode inputs and outputs, and projects the
 * outputs through MODES2PACT into actuator references. Initialize must come first: it sizes every
 * vector and matrix from the counts, loads the PID defaults and initializes both recorders. The
 * setters then fill the row-major matrices and gains, and CombinePactRef adds the result into a
 * vector shared with other tasks.
 */
#include "m1/fyrcore/taskEdc.hpp"

#include "m1/fyrcore/largeBuffer.hpp"
#include "tavbase/exceptionBuilder.hpp"
#include "kop/logger.hpp"

#include <cblas.h>

#include <sstream>

namespace m1::fyrcore {

namespace {

// Row-major y := A x with A rows x cols; a slice of no modes is a no-op.
void Sgemv(int rows, int cols, const float* a, const float* x, float* y) {
    if (rows <= 0) return;
    // Beta 0 makes y overwritten rather than accumulated; the leading dimension is raised to 1
    // because BLAS rejects a zero one when cols is 0.
    cblas_sgemv(CblasRowMajor, CblasNoTrans, rows, cols, 1.0F, a, std::max(1, cols), x, 1, 0.0F, y, 1);
}

// Stream formatting keeps six significant digits, unlike std::to_string's six decimals.
std::string Text(float v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

// The diagnostic lines name fixed elements; a small slice simply has none.
std::string Element(const std::vector<float>& v, std::size_t i) { return i < v.size() ? Text(v[i]) : "n/a"; }

constexpr std::size_t DIAG_MODE = 16;
constexpr std::size_t DIAG_PACT = 222;  // first actuator of segment 74

// This is the number of values per mode in a parameter table, as PidFilterCopy also expects.
constexpr int NUM_PID_PARAMS = 10;

// Parameter number 1..10 as the parameter tables order them.
float& ParamField(PidFilterContext& ctx, int param) {
    // Parameter 6 selects tt and 10 selects freq; callers must keep param within 1..10, since no
    // check is made here.
    float* const fields[NUM_PID_PARAMS] = {&ctx.kp, &ctx.ki, &ctx.kd,   &ctx.karw,  &ctx.bp,
                                           &ctx.tt, &ctx.n,  &ctx.ulow, &ctx.uhigh, &ctx.freq};
    return *fields[param - 1];
}

}  // namespace

// The recorders are kept by pointer, so they must outlive the task; the logger is named after
// TaskEdc.<index>.
TaskEdc::TaskEdc(int index, int num_pact, int num_es, int num_modes, Recorder& recorder_in, Recorder& recorder_out,
                 int rec_capacity)
    : Task("TaskEdc." + std::to_string(index)),
      m_index(index),
      m_num_pact(num_pact),
      m_num_es(num_es),
      m_num_modes(num_modes),
      m_recorder_in(&recorder_in),
      m_recorder_out(&recorder_out),
      m_recorder_capacity(rec_capacity) {
    M1_LOG_ENTRY(m_logger);
}

TaskEdc::~TaskEdc() { M1_LOG_ENTRY(m_logger); }

void TaskEdc::Initialize() {
    M1_LOG_ENTRY(m_logger);
    // Parallelism comes from the workers, one task each, not from BLAS.
    openblas_set_num_threads(1);
    if (m_num_pact < 0 || m_num_es < 0 || m_num_modes < 0) {
        KOP_THROW("Invalid TaskEdc size: " + std::to_string(m_num_pact) + " actuators, " + std::to_string(m_num_es) +
                  " edge sensors, " + std::to_string(m_num_modes) + " modes.");
    }
    // This is cleared first so that a throw below, such as the recorders rejecting zero modes as
    // sample size, leaves Execute refusing to run.
    m_initialized = false;
    const auto pact = static_cast<std::size_t>(m_num_pact);
    const auto es = static_cast<std::size_t>(m_num_es);
    const auto modes = static_cast<std::size_t>(m_num_modes);
    m_rate_limiter_corr.assign(pact, 0.0F);
    m_modes_rate_limited.assign(modes, 0.0F);
    m_modes_ref.assign(modes, 0.0F);
    m_modes_in.assign(modes, 0.0F);
    m_modes_out.assign(modes, 0.0F);
    m_modes_error.assign(modes, 0.0F);
    // The matrices are row-major: P2EDC is modes by edge sensors, PACT2MODES is modes by
    // actuators, and MODES2PACT is actuators by modes.
    AssignLarge(m_p2edc, modes * es, 0.0F);
    AssignLarge(m_pact2modes, modes * pact, 0.0F);
    AssignLarge(m_modes2pact, pact * modes, 0.0F);
    m_pact_ref.assign(pact, 0.0F);
    m_pdc_modes_enabled.assign(modes, false);
    m_fdc_modes_enabled.assign(modes, false);
    m_pdc_modes.assign(modes, 0.0F);
    m_fdc_modes.assign(modes, 0.0F);
    // Clearing before resizing makes every context value-initialized afresh; PidFilterDefault then
    // sets the defaults and zeroes its state.
    m_pid_filters.clear();
    m_pid_filters.resize(modes);
    for (auto& ctx : m_pid_filters) PidFilterDefault(ctx);
    m_recorder_in->Init(m_recorder_capacity, m_num_modes);
    m_recorder_out->Init(m_recorder_capacity, m_num_modes);
    m_initialized = true;
    LOG4CPLUS_DEBUG(m_logger, "Task initialized.");
}

void TaskEdc::Configure(const std::map<std::string, std::string>& /*cfg*/) {
    M1_LOG_ENTRY(m_logger);
    LOG4CPLUS_DEBUG(m_logger, "Task configured.");
}

void TaskEdc::Execute(double timestamp, bool is_first_execution) {
    const auto start = std::chrono::steady_clock::now();
    // m_es_piston_meas must point at m_num_es floats for the product below.
    if (m_es_piston_meas == nullptr) KOP_THROW("No ES Piston measurements available.");
    // Without Initialize the vectors the products write into do not exist.
    if (!m_initialized) KOP_THROW("TaskEdc " + std::to_string(m_index) + " not initialized.");

    Sgemv(m_num_modes, m_num_es, m_p2edc.data(), m_es_piston_meas, m_modes_in.data());
    // The rate-limiter corrections enter each mode's PID as c, scaled there by karw times the
    // sampling period; they are zero after Initialize.
    Sgemv(m_num_modes, m_num_pact, m_pact2modes.data(), m_rate_limiter_corr.data(), m_modes_rate_limited.data());

    const bool debug = m_logger.isEnabledFor(log4cplus::DEBUG_LOG_LEVEL);
    for (std::size_t i = 0; i < m_modes_in.size(); ++i) {
        if (m_pdc_modes_enabled[i]) {
            if (debug && i == DIAG_MODE) {
                LOG4CPLUS_DEBUG(m_logger, "Replacing m_modes_in[" << i << "] = " << m_modes_in[i] << " with PDC "
                                                                   << m_pdc_modes[i]);
            }
            m_modes_in[i] = m_pdc_modes[i];
        }
        // This is checked after PDC, so when both are enabled for a mode the FDC value wins.
        if (m_fdc_modes_enabled[i]) {
            if (debug && i == DIAG_MODE) {
                LOG4CPLUS_DEBUG(m_logger, "Replacing m_modes_in[" << i << "] = " << m_modes_in[i] << " with FDC "
                                                                   << m_fdc_modes[i]);
            }
            m_modes_in[i] = m_fdc_modes[i];
        }
    }

    // Every mode starts with its reference at its measurement: bumpless start.
    if (is_first_execution) std::copy(m_modes_in.begin(), m_modes_in.end(), m_modes_ref.begin());

    // Diagnostics are built only when debug logging is on, so the cycle pays nothing for them
    // otherwise.
    if (debug) LogInputDiagnostics(is_first_execution);

    // Applies the same chain as PidFilterCompute to each mode, with the flags taken from the task
    // rather than passed in.
    for (std::size_t n = 0; n < m_modes_in.size(); ++n) {
        const float in = m_modes_in[n];
        const float ref = m_modes_ref[n];
        const float rl = m_modes_rate_limited[n];
        PidFilterContext& ctx = m_pid_filters[n];
        const bool at_ref = in == ref;
        float out = 0.0F;
        if (m_filter_enabled) {
            const float f = FilterCompute(ctx, in, ref, is_first_execution);
            if (m_pid_enabled) {
                out = PidCompute(ctx, in, f, rl, is_first_execution);
            } else {
                out = at_ref ? in : in + f;
            }
            if (m_feed_forward_enabled) out += f;
        } else {
            const float r = at_ref ? 0.0F : ref;
            if (m_pid_enabled) {
                out = PidCompute(ctx, in, r, rl, is_first_execution);
            } else {
                out = at_ref ? in : in + r;
            }
            // Without the filter, feed-forward adds ref itself, so a mode sitting at its reference
            // still gets ref added while its PID saw a zero set-point.
            if (m_feed_forward_enabled) out += ref;
        }
        m_modes_out[n] = out;
        m_modes_error[n] = ref - in;
    }

    // The input recorder sees the modes after the PDC and FDC replacements, and the output
    // recorder sees the modes before MODES2PACT; each row holds m_num_modes floats, the sample
    // size Initialize gave them.
    m_recorder_in->AddSample(timestamp, m_modes_in.data());
    m_recorder_out->AddSample(timestamp, m_modes_out.data());

    // Overwrites m_pact_ref each cycle; CombinePactRef then adds it into the shared actuator
    // vector.
    Sgemv(m_num_pact, m_num_modes, m_modes2pact.data(), m_modes_out.data(), m_pact_ref.data());

    if (debug) LogOutputDiagnostics(is_first_execution);
    RecordDuration(start);
}

// Adds this task's references into pact_ref, so the caller must zero it before the first task; in
// a longer target, the elements past m_num_pact stay untouched.
void TaskEdc::CombinePactRef(std::vector<float>& pact_ref) const {
    // A shorter target would be written past its end.
    if (!KOP_ASSERT(pact_ref.size() >= m_pact_ref.size())) return;
    if (m_pact_ref.empty()) return;
    cblas_saxpy(static_cast<int>(m_pact_ref.size()), 1.0F, m_pact_ref.data(), 1, pact_ref.data(), 1);
}

void TaskEdc::SetMatrix(const char* name, std::vector<float>& target, const float* values, std::size_t count) {
    if (target.empty()) KOP_THROW(std::string(name) + " matrix not allocated.");
    // Both an unallocated matrix and a size mismatch throw before anything is copied, so a failed
    // call leaves the old matrix whole.
    if (count != target.size()) {
        KOP_THROW("Expected " + std::string(name) + " of " + std::to_string(target.size()) + " but received one of " +
                  std::to_string(count) + " elements.");
    }
    std::copy_n(values, count, target.begin());
    LOG4CPLUS_TRACE(m_logger, "Updated " << name << " " << count << " values.");
}

void TaskEdc::SetMatrixValue(const char* name, std::vector<float>& target, int index, float value) {
    if (target.empty()) KOP_THROW(std::string(name) + " matrix not allocated.");
    // The index is flat row-major: with 6 edge sensors, P2EDC's mode 2, sensor 3 lies at 2 * 6 + 3
    // = 15.
    if (index < 0 || static_cast<std::size_t>(index) >= target.size()) {
        KOP_THROW(std::string(name) + " index " + std::to_string(index) + " out of range [0.." +
                  std::to_string(target.size() - 1) + "].");
    }
    target[static_cast<std::size_t>(index)] = value;
    LOG4CPLUS_TRACE(m_logger, "Updated " << name << " value " << value << " in pos. " << index);
}

void TaskEdc::SetP2EdcMatrix(const std::vector<float>& matrix) { SetP2EdcMatrix(matrix.data(), matrix.size()); }
void TaskEdc::SetPact2ModesMatrix(const std::vector<float>& matrix) {
    SetPact2ModesMatrix(matrix.data(), matrix.size());
}
void TaskEdc::SetModes2PactMatrix(const std::vector<float>& matrix) {
    SetMatrix("MODES2PACT", m_modes2pact, matrix.data(), matrix.size());
}
void TaskEdc::SetP2EdcMatrix(const float* values, std::size_t count) { SetMatrix("P2EDC", m_p2edc, values, count); }
void TaskEdc::SetPact2ModesMatrix(const float* values, std::size_t count) {
    SetMatrix("PACT2MODES", m_pact2modes, values, count);
}
// Copies m_num_pact rows of m_num_modes values from rows lying stride values apart, for example
// the left block of a wider matrix. With 3 modes and stride 5, row 1 is read from first[5..7] into
// elements 3..5; first must reach (m_num_pact - 1) * stride + m_num_modes values.
void TaskEdc::SetModes2PactColumns(const float* first, std::size_t stride) {
    if (m_modes2pact.empty()) KOP_THROW("MODES2PACT matrix not allocated.");
    const auto modes = static_cast<std::size_t>(m_num_modes);
    if (first == nullptr || stride < modes) {
        KOP_THROW("MODES2PACT rows of " + std::to_string(modes) + " values cannot lie " + std::to_string(stride) +
                  " values apart.");
    }
    for (std::size_t row = 0; row < static_cast<std::size_t>(m_num_pact); ++row) {
        std::copy_n(first + row * stride, modes, m_modes2pact.begin() + static_cast<std::ptrdiff_t>(row * modes));
    }
    LOG4CPLUS_TRACE(m_logger, "Updated MODES2PACT " << m_modes2pact.size() << " values.");
}
void TaskEdc::SetP2EdcValue(int index, float value) { SetMatrixValue("P2EDC", m_p2edc, index, value); }
void TaskEdc::SetPact2ModesValue(int index, float value) {
    SetMatrixValue("PACT2MODES", m_pact2modes, index, value);
}
void TaskEdc::SetModes2PactValue(int index, float value) {
    SetMatrixValue("MODES2PACT", m_modes2pact, index, value);
}

void TaskEdc::SetPidFilters(const std::vector<float>& params) {
    if (m_pid_filters.empty()) KOP_THROW("PidFilters not allocated.");
    const std::size_t expected = NUM_PID_PARAMS * m_pid_filters.size();
    if (params.size() != expected) {
        KOP_THROW("Expected " + std::to_string(expected) + " but received " + std::to_string(params.size()) +
                  " elements.");
    }
    for (std::size_t k = 0; k < m_pid_filters.size(); ++k) {
        PidFilterContext& ctx = m_pid_filters[k];
        for (int i = 1; i <= NUM_PID_PARAMS; ++i) ParamField(ctx, i) = params[NUM_PID_PARAMS * k + (i - 1)];
        // The values come in blocks of 10 per mode in ParamField's order; PidFilterInit then
        // rederives the coefficients and also zeroes that mode's integrator, filter and derivative
        // state.
        PidFilterInit(ctx);
    }
    LOG4CPLUS_TRACE(m_logger, "Updated PID and Filters " << params.size() << " parameters.");
}

void TaskEdc::SetPidFiltersParam(int mode, int param, float value) {
    if (m_pid_filters.empty()) KOP_THROW("PidFilters not allocated.");
    if (param < 1 || param > NUM_PID_PARAMS) {
        KOP_THROW("PidFilters parameter number " + std::to_string(param) + " out of range [1.." +
                  std::to_string(NUM_PID_PARAMS) + "].");
    }
    if (mode < 0 || mode >= m_num_modes) {
        KOP_THROW("PidFilters mode " + std::to_string(mode) + " out of range [0.." + std::to_string(m_num_modes - 1) +
                  "].");
    }
    // Only the raw field changes here: the coefficients that PidCompute and FilterCompute read are
    // rederived, and the state reset, only by the next PidFilterInit, as SetPidFilters or
    // Initialize run.
    ParamField(m_pid_filters[static_cast<std::size_t>(mode)], param) = value;
}

void TaskEdc::LogInputDiagnostics(bool is_first_execution) const {
    // Missing elements print as n/a, so a task with fewer than 17 modes still logs.
    const std::string ui = DIAG_MODE < m_pid_filters.size() ? Text(m_pid_filters[DIAG_MODE].ui) : "n/a";
    LOG4CPLUS_DEBUG(m_logger, "m_modes_in[" << DIAG_MODE << "] = " << Element(m_modes_in, DIAG_MODE)
                                            << ", m_modes_ref[" << DIAG_MODE << "] = " << Element(m_modes_ref, DIAG_MODE)
                                            << ", m_feed_forward_enabled = " << m_feed_forward_enabled
                                            << ", m_modes_rate_limited[" << DIAG_MODE
                                            << "] = " << Element(m_modes_rate_limited, DIAG_MODE) << ", m_pid_filters["
                                            << DIAG_MODE << "].ui = " << ui << ", m_pid_enabled = " << m_pid_enabled
                                            << ", m_filter_enabled = " << m_filter_enabled
                                            << ", is_first_execution = " << is_first_execution);
}

void TaskEdc::LogOutputDiagnostics(bool is_first_execution) const {
    const std::string ui = DIAG_MODE < m_pid_filters.size() ? Text(m_pid_filters[DIAG_MODE].ui) : "n/a";
    // The actuator references are logged as a group of three starting at DIAG_PACT, labelled
    // DIAG_PACT / 3 = 74.
    LOG4CPLUS_DEBUG(m_logger, "m_modes_in[" << DIAG_MODE << "] = " << Element(m_modes_in, DIAG_MODE)
                                            << " m_modes_ref[" << DIAG_MODE << "] = " << Element(m_modes_ref, DIAG_MODE)
                                            << " m_modes_out[" << DIAG_MODE << "] = " << Element(m_modes_out, DIAG_MODE)
                                            << " m_pid_filters[" << DIAG_MODE << "].ui = " << ui << " m_pact_ref["
                                            << DIAG_PACT / 3 << "] = (" << Element(m_pact_ref, DIAG_PACT) << ", "
                                            << Element(m_pact_ref, DIAG_PACT + 1) << ", "
                                            << Element(m_pact_ref, DIAG_PACT + 2) << ")"
                                            << " is_first_execution = " << is_first_execution);
}

}  // namespace m1::fyrcore
