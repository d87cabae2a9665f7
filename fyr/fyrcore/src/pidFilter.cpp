/*
 * Steps a per-mode discrete controller and a set-point filter that share one PidFilterContext. The
 * controller is a PID with a filtered derivative on the measurement, set-point weighting bp and
 * back-calculation anti-windup; the filter is a second-order low-pass biquad. PidFilterDefault or
 * PidFilterCopy fill the raw parameters, and PidFilterInit derives the coefficients and zeroes the
 * running state. The compute functions read only the derived values, so a parameter change takes
 * effect only after the next PidFilterInit. PidFilterCompute runs the filter, the PID and the
 * feed-forward once per sample.
 */
#include "m1/fyrcore/pidFilter.hpp"

#include <cmath>
#include <utility>

namespace m1::fyrcore {

namespace {

constexpr float PI_F = 3.14159274f;
constexpr double SQRT3 = 1.7320508075688772;

}  // namespace

void PidFilterReset(PidFilterContext& ctx) {
    ctx.ui = 0.0f;
    ctx.ud = 0.0f;
    ctx.last_meas = 0.0f;
    ctx.internal1 = 0.0f;
    ctx.internal2 = 0.0f;
}

void PidFilterInit(PidFilterContext& ctx) {
    PidFilterReset(ctx);
    const float h = ctx.sampling_period;

    // A zero tt, ki or karw switches its term off exactly, without dividing.
    ctx.a0 = 0.0f;
    ctx.bi = 0.0f;
    ctx.ci = 0.0f;
    // With the defaults, a0 = 0.002 / 0.1 = 0.02 and bi = 0.002 * 0.001 * 200 = 0.0004.
    if (ctx.tt != 0.0f) ctx.a0 = h / ctx.tt;
    if (ctx.ki != 0.0f) ctx.bi = (h * ctx.kp) * ctx.ki;
    if (ctx.karw != 0.0f) ctx.ci = ctx.karw * h;

    // With kd = 0, n = 10 and h = 0.002, den is 0.02 and ad = bd = 0, so the derivative stays off.
    const float den = ctx.n * h + ctx.kd;
    ctx.ad = ctx.kd / den;
    ctx.bd = ((ctx.n * ctx.kp) * ctx.kd) / den;

    // Bilinear transform of 1 / (s^2 + sqrt(3) s + 1), pre-warped at freq.
    const float k = 1.0f / std::tan((PI_F * ctx.freq) * h);
    const float q2 = k * k;
    const double kd = k;
    const double qd = q2;
    // These sums are formed in double and rounded to float once. Freq 30 and h 0.002 give k ≈
    // 5.242, gain ≈ 0.0266, d1 ≈ -1.410 and d2 ≈ 0.517; with the numerator 1, 2, 1, gain * 4
    // equals 1 + d1 + d2, a DC gain of 1.
    const auto r = static_cast<float>((qd + SQRT3 * kd) + 1.0);
    const auto p = static_cast<float>((qd - SQRT3 * kd) + 1.0);
    const auto q = static_cast<float>((qd - 1.0) * -2.0);
    ctx.gain = 1.0f / r;
    ctx.n1 = 2.0f;
    ctx.n2 = 1.0f;
    ctx.d1 = q / r;
    ctx.d2 = p / r;
}

void PidFilterDefault(PidFilterContext& ctx) {
    ctx.feed_forward_offset = 0.0f;
    ctx.sampling_period = 0.002f;
    ctx.kp = 0.001f;
    ctx.ki = 200.0f;
    ctx.kd = 0.0f;
    ctx.karw = 0.0f;
    ctx.ulow = -200.0f;
    ctx.uhigh = 200.0f;
    ctx.n = 10.0f;
    ctx.tt = 0.1f;
    ctx.bp = 1.0f;
    ctx.freq = 30.0f;
    PidFilterInit(ctx);
}

// Reads 10 values per mode in ParamField's order; 30 values give 3 contexts, while 25 values or a
// zero period return false and leave out unchanged.
bool PidFilterCopy(float sampling_period, float feed_forward_offset, const std::vector<float>& params,
                   std::vector<PidFilterContext>& out) {
    constexpr std::size_t PER_MODE = 10;
    if (params.size() % PER_MODE != 0 || sampling_period == 0.0f) return false;

    out.assign(params.size() / PER_MODE, PidFilterContext{});
    for (std::size_t k = 0; k < out.size(); ++k) {
        PidFilterContext& ctx = out[k];
        const float* p = params.data() + k * PER_MODE;
        ctx.feed_forward_offset = feed_forward_offset;
        ctx.sampling_period = sampling_period;
        ctx.kp = p[0];
        ctx.ki = p[1];
        ctx.kd = p[2];
        ctx.karw = p[3];
        ctx.bp = p[4];
        ctx.tt = p[5];
        ctx.n = p[6];
        ctx.ulow = p[7];
        ctx.uhigh = p[8];
        ctx.freq = p[9];
        PidFilterInit(ctx);
    }
    return true;
}

float FilterCompute(PidFilterContext& ctx, float x0, float u, bool init) {
    float s1 = ctx.internal1;
    float s2 = ctx.internal2;
    // With s1 = s2 = s the output is gain * ((n1 + n2 - d1 - d2) * s + u), so the formula gives x0
    // when u equals x0, as TaskEdc::Execute arranges on its first execution.
    if (init) {
        // The state at rest whose output is x0.
        s1 = ((1.0f - ctx.gain) * x0) / ((((ctx.n1 + ctx.n2) - ctx.d1) - ctx.d2) * ctx.gain);
        s2 = s1;
    }
    // This is direct form II: internal1 keeps the newest w and internal2 keeps the one before it.
    const float w = (u - ctx.d1 * s1) - ctx.d2 * s2;
    ctx.internal1 = w;
    ctx.internal2 = s1;
    return ((ctx.n1 * s1 + w) + ctx.n2 * s2) * ctx.gain;
}

float PidCompute(PidFilterContext& ctx, float y, float ysp, float c, bool init) {
    const float integral = init ? y : ctx.ui;
    // Derivative on the measurement only, so set-point steps do not kick.
    ctx.ud = ctx.ad * ctx.ud - ctx.bd * (y - ctx.last_meas);
    const float v = (ctx.kp * (ctx.bp * ysp - y) + integral) + ctx.ud;
    float u = v;
    // The output is clamped to [ulow, uhigh], which the defaults set to ±200.
    if (v > ctx.uhigh) {
        u = ctx.uhigh;
    } else if (ctx.ulow > v) {
        u = ctx.ulow;
    }
    ctx.last_meas = y;
    // a0 * (u - v) bleeds the integrator back while the output is limited.
    ctx.ui = (c * ctx.ci + (ctx.bi * (ysp - y) + integral)) + ctx.a0 * (u - v);
    return u;
}

float PidFilterCompute(PidFilterContext& ctx, float in, float ref, float corr, bool pid_enabled,
                       bool filter_enabled, bool feed_forward_enabled, bool init) {
    const bool at_ref = in == ref;
    float setpoint = 0.0f;
    if (filter_enabled) {
        setpoint = FilterCompute(ctx, in, ref, init);
    } else if (!at_ref) {
        setpoint = ref;
    }
    float out = 0.0f;
    if (pid_enabled) {
        out = PidCompute(ctx, in, setpoint, corr, init);
    } else {
        out = at_ref ? in : in + setpoint;
    }
    if (feed_forward_enabled) out += setpoint;
    return out;
}

std::string PidFilterPrint(const PidFilterContext& ctx) {
    const std::pair<const char*, float> lines[] = {
        {"feed_forward_offset = ", ctx.feed_forward_offset},
        {"\nsampling_period     = ", ctx.sampling_period},
        {"\nkp                  = ", ctx.kp},
        {"\nki                  = ", ctx.ki},
        {"\nkd                  = ", ctx.kd},
        {"\nkarw                = ", ctx.karw},
        {"\nbp                  = ", ctx.bp},
        {"\ntt                  = ", ctx.tt},
        {"\nn                   = ", ctx.n},
        {"\nulow                = ", ctx.ulow},
        {"\nuhigh               = ", ctx.uhigh},
        {"\nfreq                = ", ctx.freq},
        {"\na0                  = ", ctx.a0},
        {"\nbi                  = ", ctx.bi},
        {"\nci                  = ", ctx.ci},
        {"\nad                  = ", ctx.ad},
        {"\nbd                  = ", ctx.bd},
        {"\nui                  = ", ctx.ui},
        {"\nud                  = ", ctx.ud},
        {"\nlast_meas           = ", ctx.last_meas},
        {"\ngain                = ", ctx.gain},
        {"\nn1                  = ", ctx.n1},
        {"\nd1                  = ", ctx.d1},
        {"\nn2                  = ", ctx.n2},
        {"\nd2                  = ", ctx.d2},
        {"\ninternal1           = ", ctx.internal1},
        {"\ninternal2           = ", ctx.internal2},
    };
    std::string text;
    for (const auto& [label, value] : lines) {
        text += label;
        // std::to_string prints six decimals, so bi = 0.0004 shows as 0.000400.
        text += std::to_string(value);
    }
    return text;
}

}  // namespace m1::fyrcore
