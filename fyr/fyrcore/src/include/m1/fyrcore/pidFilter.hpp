#pragma once

#include <string>
#include <type_traits>
#include <vector>

namespace m1::fyrcore {

// PID controller and second-order low-pass filter of one mode. Arrays of these
// are copied as raw memory between the controller and its tasks, so the record
// stays 27 plain floats in this order.
struct PidFilterContext {
    float feed_forward_offset;
    float sampling_period;
    float kp;
    float ki;
    float kd;
    float karw;
    float ulow;
    float uhigh;
    float n;
    float tt;
    float bp;
    float a0;
    float bi;
    float ci;
    float ad;
    float bd;
    float ui;
    float ud;
    float last_meas;
    float freq;
    float gain;
    float n1;
    float d1;
    float n2;
    float d2;
    float internal1;
    float internal2;
};

static_assert(sizeof(PidFilterContext) == 27 * sizeof(float));
static_assert(std::is_trivially_copyable_v<PidFilterContext> && std::is_standard_layout_v<PidFilterContext>);

// Clears the integrator, derivative and filter state.
void PidFilterReset(PidFilterContext& ctx);

// Resets the state and derives the step coefficients from the parameters.
// Degenerate parameters are not refused: n*h + kd == 0, freq <= 0 or
// freq >= 1/(2h) give undefined or unstable coefficients.
void PidFilterInit(PidFilterContext& ctx);

// Default parameters (h 2 ms, kp 0.001, ki 200, limits +-200, corner 30 Hz), initialised.
void PidFilterDefault(PidFilterContext& ctx);

// One initialised context per ten parameters (kp, ki, kd, karw, bp, tt, n,
// ulow, uhigh, freq). Leaves `out` untouched and returns false when the count is
// not a multiple of ten or the sampling period is 0.
bool PidFilterCopy(float sampling_period, float feed_forward_offset, const std::vector<float>& params,
                   std::vector<PidFilterContext>& out);

// One low-pass step towards u; with init the filter starts at rest at x0.
float FilterCompute(PidFilterContext& ctx, float x0, float u, bool init);

// One PID step for measurement y, set point ysp and integrator correction c;
// with init the integrator is seeded with y. Returns the limited output.
float PidCompute(PidFilterContext& ctx, float y, float ysp, float c, bool init);

// Filter and PID composed as the EDC task composes them, each stage optional.
float PidFilterCompute(PidFilterContext& ctx, float in, float ref, float corr, bool pid_enabled,
                       bool filter_enabled, bool feed_forward_enabled, bool init);

// Every field, one "name = value" line each, no trailing newline.
std::string PidFilterPrint(const PidFilterContext& ctx);

}  // namespace m1::fyrcore
