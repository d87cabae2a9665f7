#pragma once

#include "m1/fyrcore/pidFilter.hpp"
#include "m1/fyrcore/recorder.hpp"
#include "m1/fyrcore/task.hpp"

#include "koprt/assert.hpp"

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace m1::fyrcore {

// Declared for configuration maps; the task takes its sizes from its constructor.
const std::string KEY_CFG_TASK_EDC_NUM_PACT = "cfg.task_edc.num_pact";
const std::string KEY_CFG_TASK_EDC_NUM_ES = "cfg.task_edc.num_es";
const std::string KEY_CFG_TASK_EDC_SLICE_SIZE = "cfg.task_edc.slice_size";

// One worker's slice of the edge-sensor control step: pistons -> modes (P2EDC),
// PDC/FDC replacement, low-pass filter, PID with rate-limiter correction
// (PACT2MODES) and feed-forward, then partial actuator references (MODES2PACT).
// Setters and read access run between cycles, never during Execute.
class TaskEdc : public Task {
public:
    TaskEdc(int index, int num_pact, int num_es, int num_modes, Recorder& recorder_in, Recorder& recorder_out,
            int rec_capacity);
    ~TaskEdc() override;

    void Initialize() override;
    void Configure(const std::map<std::string, std::string>& cfg) override;
    void Execute(double timestamp, bool is_first_execution) override;

    // Adds this slice's partial actuator references into the first num_pact elements.
    void CombinePactRef(std::vector<float>& pact_ref) const;

    void SetP2EdcMatrix(const std::vector<float>& matrix);
    void SetPact2ModesMatrix(const std::vector<float>& matrix);
    void SetModes2PactMatrix(const std::vector<float>& matrix);
    // The same from `count` values in place (a slice of a whole matrix's rows).
    void SetP2EdcMatrix(const float* values, std::size_t count);
    void SetPact2ModesMatrix(const float* values, std::size_t count);
    // MODES2PACT in place from a wider matrix (this slice's columns of the
    // whole one): num_pact rows `stride` values apart, num_modes values of
    // each from `first` on.
    void SetModes2PactColumns(const float* first, std::size_t stride);
    void SetP2EdcValue(int index, float value);
    void SetPact2ModesValue(int index, float value);
    void SetModes2PactValue(int index, float value);

    // kp, ki, kd, karw, bp, tt, n, ulow, uhigh, freq per mode; resets each mode's state.
    void SetPidFilters(const std::vector<float>& params);
    // One parameter (1 kp .. 10 freq) of one mode, without re-deriving coefficients.
    void SetPidFiltersParam(int mode, int param, float value);

    void SetModesRef(const float* p) { CopyModes(p, m_modes_ref, "Updated Modes ref."); }
    void SetRateLimiterCorr(const std::vector<float>& v) {
        if (!KOP_ASSERT(SizeIs(v, m_num_pact))) return;
        m_rate_limiter_corr = v;
        LOG4CPLUS_TRACE(m_logger, "Updated Rate Limiter corrections.");
    }
    void SetPdcModes(const float* p) { CopyModes(p, m_pdc_modes, "Updated PDC modes."); }
    void SetFdcModes(const float* p) { CopyModes(p, m_fdc_modes, "Updated FDC modes."); }
    // A mask of another length would make Execute read past it: refused.
    void EnablePdcModes(const std::vector<bool>& mask) {
        if (!KOP_ASSERT(SizeIs(mask, m_num_modes))) return;
        m_pdc_modes_enabled = mask;
        LOG4CPLUS_TRACE(m_logger, "Updated PdcModes enable flags.");
    }
    void EnableFdcModes(const std::vector<bool>& mask) {
        if (!KOP_ASSERT(SizeIs(mask, m_num_modes))) return;
        m_fdc_modes_enabled = mask;
        LOG4CPLUS_TRACE(m_logger, "Updated FdcModes enable flags.");
    }
    // Only the address is kept: the caller keeps num_es values there, valid during Execute.
    void SetEsPistonMeas(const float* p) {
        m_es_piston_meas = p;
        LOG4CPLUS_TRACE(m_logger, "Updated ES piston meas. pointer.");
    }
    // Whole contexts, state included, so a controller's integrators carry over.
    void SetPidFilters(const PidFilterContext* p) { CopyModes(p, m_pid_filters, "Updated PID Filters."); }
    void EnablePid(bool b) {
        m_pid_enabled = b;
        LOG4CPLUS_TRACE(m_logger, "PID enable flag set to " << (b ? 1 : 0));
    }
    void EnableFilter(bool b) {
        m_filter_enabled = b;
        LOG4CPLUS_TRACE(m_logger, "Filter enable flag set to " << (b ? 1 : 0));
    }
    void EnableFeedForward(bool b) {
        m_feed_forward_enabled = b;
        LOG4CPLUS_TRACE(m_logger, "Feed-Forward enable flag set to " << (b ? 1 : 0));
    }

    const std::vector<float>& GetModesRef() const { return m_modes_ref; }
    const std::vector<float>& GetModesError() const { return m_modes_error; }

protected:
    template <typename V>
    static bool SizeIs(const V& v, int n) {
        return n >= 0 && v.size() == static_cast<std::size_t>(n);
    }
    // Copies one value per mode of the slice from p into a per-mode vector.
    template <typename T>
    void CopyModes(const T* p, std::vector<T>& target, const char* trace) {
        if (!KOP_ASSERT(p != nullptr) || !KOP_ASSERT(SizeIs(target, m_num_modes))) return;
        std::copy(p, p + m_num_modes, target.begin());
        LOG4CPLUS_TRACE(m_logger, trace);
    }

    int m_index;
    int m_num_pact;
    int m_num_es;
    int m_num_modes;
    bool m_pid_enabled = true;
    bool m_filter_enabled = true;
    bool m_feed_forward_enabled = false;
    const float* m_es_piston_meas = nullptr;
    std::vector<float> m_rate_limiter_corr;
    std::vector<float> m_modes_rate_limited;
    std::vector<float> m_modes_ref;
    std::vector<float> m_modes_in;
    std::vector<float> m_modes_out;
    std::vector<float> m_modes_error;
    std::vector<float> m_p2edc;
    std::vector<float> m_pact2modes;
    std::vector<float> m_modes2pact;
    std::vector<float> m_pact_ref;
    std::vector<bool> m_pdc_modes_enabled;
    std::vector<bool> m_fdc_modes_enabled;
    std::vector<float> m_pdc_modes;
    std::vector<float> m_fdc_modes;
    std::vector<PidFilterContext> m_pid_filters;
    Recorder* m_recorder_in;
    Recorder* m_recorder_out;
    int m_recorder_capacity;

private:
    void SetMatrix(const char* name, std::vector<float>& target, const float* values, std::size_t count);
    void SetMatrixValue(const char* name, std::vector<float>& target, int index, float value);
    void LogInputDiagnostics(bool is_first_execution) const;
    void LogOutputDiagnostics(bool is_first_execution) const;

    bool m_initialized = false;
};

}  // namespace m1::fyrcore
