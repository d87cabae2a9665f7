/*
 * Checks the library's PID and second-order low-pass routines against double-precision reference
 * models defined here. Contexts are built through PidFilterCopy from ten values in the order kp,
 * ki, kd, karw, bp, tt, n, ulow, uhigh, freq. They are then stepped in lock-step with the
 * references and compared with a magnitude-scaled tolerance. Further tests pin the default
 * coefficients, the copy's refusals, stage selection in PidFilterCompute and the printed layout.
 */
#include "m1/fyrcore/pidFilter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

using namespace m1::fyrcore;

namespace {

// Reference designs in double precision, written from the continuous-time
// definitions rather than from the library's step formulas.
struct RefLowPass {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;  // direct form I history

    RefLowPass(double freq, double h) {
        // Bilinear transform of 1 / (s^2 + sqrt(3) s + 1) with s = K (z - 1) / (z + 1).
        const double k = 1.0 / std::tan(std::numbers::pi * freq * h);
        // Dividing by r removes the leading output coefficient. For freq 30 and h 0.002, k is
        // about 5.242 and r about 37.56, so b0 is about 0.02662, a1 about -1.410 and a2 about
        // 0.5165, the values DefaultCoefficients expects.
        const double r = k * k + std::sqrt(3.0) * k + 1.0;
        b0 = 1.0 / r;
        b1 = 2.0 / r;
        b2 = 1.0 / r;
        a1 = (2.0 - 2.0 * k * k) / r;
        a2 = (k * k - std::sqrt(3.0) * k + 1.0) / r;
    }
    // b0 + b1 + b2 - a1 - a2 works out to exactly 1, so with every slot at x0 a constant input x0
    // comes out unchanged.
    void Rest(double x0) { x1 = x2 = y1 = y2 = x0; }
    double Step(double x) {
        // The sum must read the old history before the shifts below overwrite it.
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

struct RefPid {
    // The order differs from Context's parameters (tt and n before bp), so brace initialisers must
    // follow this list.
    double h, kp, ki, kd, karw, tt, n, bp, lo, hi;
    double integ = 0, deriv = 0, prev = 0;

    // init seeds only the integrator, and prev and deriv keep their values, so the first
    // derivative step uses y minus the stored prev. raw receives the unclamped output.
    double Step(double y, double ysp, double c, bool init, double* raw = nullptr) {
        if (init) integ = y;
        // First-order filtered derivative of -y with time constant kd / n.
        deriv = kd / (kd + n * h) * deriv - kp * kd * n / (kd + n * h) * (y - prev);
        const double v = kp * (bp * ysp - y) + integ + deriv;
        const double u = std::min(hi, std::max(lo, v));
        prev = y;
        // The integrator advances after the output is formed. It adds the error integral, karw h
        // c, and h/tt times the clamp excess u - v, which is zero inside the limits. tt 0 disables
        // that last term.
        integ += kp * ki * h * (ysp - y) + karw * h * c + (tt != 0 ? h / tt : 0.0) * (u - v);
        if (raw != nullptr) *raw = v;
        return u;
    }
};

// A refused copy records a failure, and at(0) then throws on the empty vector.
PidFilterContext Context(float h, float kp, float ki, float kd, float karw, float bp, float tt, float n, float ulow,
                         float uhigh, float freq) {
    std::vector<PidFilterContext> out;
    EXPECT_TRUE(PidFilterCopy(h, 0.0f, {kp, ki, kd, karw, bp, tt, n, ulow, uhigh, freq}, out));
    return out.at(0);
}

// The tolerance is absolute below magnitude 1 and relative above it: rel 1e-4 against 3.5 allows
// 3.5e-4.
void ExpectNear(double expected, float actual, double rel) {
    EXPECT_NEAR(actual, expected, rel * std::max(1.0, std::fabs(expected)));
}

}  // namespace

TEST(PidFilter, DefaultCoefficients) {
    PidFilterContext ctx{};
    // The 7s show that PidFilterDefault clears the state.
    ctx.ui = ctx.ud = ctx.last_meas = ctx.internal1 = ctx.internal2 = 7.0f;
    PidFilterDefault(ctx);
    EXPECT_FLOAT_EQ(ctx.sampling_period, 0.002f);
    EXPECT_FLOAT_EQ(ctx.a0, 0.02f);
    EXPECT_FLOAT_EQ(ctx.bi, 0.0004f);
    EXPECT_EQ(ctx.ci, 0.0f);
    EXPECT_EQ(ctx.ad, 0.0f);
    EXPECT_EQ(ctx.bd, 0.0f);
    EXPECT_NEAR(ctx.gain, 0.0266239, 1e-6);
    EXPECT_NEAR(ctx.d1, -1.41003, 1e-5);
    EXPECT_NEAR(ctx.d2, 0.516524, 1e-6);
    // These equal the reference b1/b0 and b2/b0, so gain times (1, n1, n2) is the numerator.
    EXPECT_EQ(ctx.n1, 2.0f);
    EXPECT_EQ(ctx.n2, 1.0f);
    for (float state : {ctx.ui, ctx.ud, ctx.last_meas, ctx.internal1, ctx.internal2}) EXPECT_EQ(state, 0.0f);

    const RefLowPass ref(30.0, 0.002);
    ExpectNear(ref.b0, ctx.gain, 1e-6);
    ExpectNear(ref.a1, ctx.d1, 1e-6);
    ExpectNear(ref.a2, ctx.d2, 1e-6);
}

TEST(PidFilter, ZeroGainsSwitchTermsOffExactly) {
    // With ki, karw and tt at 0, bi, ci and a0 must be exactly 0; elsewhere a0 is h/tt (0.002/6 in
    // the copy test).
    const PidFilterContext ctx = Context(0.002f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 10.0f, -1.0f, 1.0f, 30.0f);
    EXPECT_EQ(ctx.a0, 0.0f);
    EXPECT_EQ(ctx.bi, 0.0f);
    EXPECT_EQ(ctx.ci, 0.0f);
}

TEST(PidFilter, CopyBuildsOneContextPerTenValuesOrRefuses) {
    std::vector<float> twenty(20);
    for (int i = 0; i < 20; ++i) twenty[i] = static_cast<float>(i % 10 + 1);
    std::vector<PidFilterContext> out;
    ASSERT_TRUE(PidFilterCopy(0.002f, 0.5f, twenty, out));
    ASSERT_EQ(out.size(), 2u);
    const PidFilterContext& c = out[1];
    EXPECT_EQ(c.sampling_period, 0.002f);
    EXPECT_EQ(c.feed_forward_offset, 0.5f);
    const float fields[] = {c.kp, c.ki, c.kd, c.karw, c.bp, c.tt, c.n, c.ulow, c.uhigh, c.freq};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(fields[i], static_cast<float>(i + 1)) << "parameter " << i;
    EXPECT_FLOAT_EQ(c.a0, 0.002f / 6.0f);  // initialised

    struct Case {
        float period;
        std::size_t count;
        bool accepted;
        std::size_t size_after;
    };
    // 25 is not a multiple of ten and period 0 is refused, both leaving the vector as it was. Zero
    // values are accepted and empty it.
    const Case cases[] = {{0.002f, 25, false, 2}, {0.0f, 20, false, 2}, {0.002f, 0, true, 0}};
    for (const Case& k : cases) {
        std::vector<PidFilterContext> kept = out;
        EXPECT_EQ(PidFilterCopy(k.period, 0.0f, std::vector<float>(k.count, 1.0f), kept), k.accepted);
        ASSERT_EQ(kept.size(), k.size_after);
        if (!k.accepted) {
            // A byte comparison proves that a refusal writes nothing.
            EXPECT_EQ(std::memcmp(kept.data(), out.data(), out.size() * sizeof(PidFilterContext)), 0);
        }
    }
}

TEST(PidFilter, LowPassFollowsReferenceDesign) {
    PidFilterContext ctx{};
    PidFilterDefault(ctx);

    // At rest at x0 with the input at x0, nothing moves.
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(FilterCompute(ctx, 1.0f, 1.0f, i == 0), 1.0f, 1e-5);

    // A unit step from rest at 0: first output is gain, then the reference response.
    RefLowPass ref(30.0, 0.002);
    ref.Rest(0.0);
    float last = 0.0f;
    for (int i = 0; i < 400; ++i) {
        const float y = FilterCompute(ctx, 0.0f, 1.0f, i == 0);
        if (i == 0) {
            // With all history at 0, only b0 times the input 1 remains.
            EXPECT_FLOAT_EQ(y, ctx.gain);
        }
        ExpectNear(ref.Step(1.0), y, 2e-5);
        last = y;
    }
    // 400 steps are 0.8 s, enough for the response to settle.
    EXPECT_NEAR(last, 1.0f, 1e-4);

    // Starting at x0 = 2 towards 0.5 along an arbitrary input.
    ref.Rest(2.0);
    for (int i = 0; i < 200; ++i) {
        const float u = 0.5f + 0.25f * std::sin(0.05f * static_cast<float>(i));
        ExpectNear(ref.Step(u), FilterCompute(ctx, 2.0f, u, i == 0), 5e-5);
    }
}

TEST(PidFilter, PidFollowsReferenceWithDerivativeAndAntiWindup) {
    // kp 2, ki 50, kd 0.01, karw 3, bp 0.5, tt 0.05, n 8, limits [-1, 1.5].
    PidFilterContext ctx = Context(0.002f, 2.0f, 50.0f, 0.01f, 3.0f, 0.5f, 0.05f, 8.0f, -1.0f, 1.5f, 30.0f);
    RefPid ref{0.002, 2.0, 50.0, 0.01, 3.0, 0.05, 8.0, 0.5, -1.0, 1.5};

    int high = 0;
    int low = 0;
    float y = 0.2f;
    for (int i = 0; i < 300; ++i) {
        // A set point that drives the output into both limits.
        const float ysp = i < 100 ? 3.0f : (i < 200 ? -3.0f : 0.4f);
        const float c = 0.01f * static_cast<float>(i % 7);
        double raw = 0.0;
        const double expected = ref.Step(y, ysp, c, i == 0, &raw);
        const float u = PidCompute(ctx, y, ysp, c, i == 0);
        // Beyond a limit the output must be the limit exactly; only unsaturated steps use the
        // reference tolerance.
        if (raw > 1.5) {
            EXPECT_EQ(u, 1.5f) << "step " << i;
            ++high;
        } else if (raw < -1.0) {
            EXPECT_EQ(u, -1.0f) << "step " << i;
            ++low;
        } else {
            ExpectNear(expected, u, 1e-4);
        }
        // The integrator is compared every step, so anti-windup is checked while clamped.
        ExpectNear(ref.integ, ctx.ui, 1e-4);
        EXPECT_EQ(ctx.last_meas, y);
        y += 0.05f * (u - y);  // a slow plant closes the loop
    }
    EXPECT_GT(high, 0);
    EXPECT_GT(low, 0);
}

TEST(PidFilter, SaturatedStepBleedsIntegrator) {
    PidFilterContext ctx = Context(0.002f, 1.0f, 10.0f, 0.0f, 0.0f, 1.0f, 0.1f, 10.0f, -1.0f, 1.0f, 30.0f);
    ctx.ui = 0.5f;
    // v = kp (ysp - y) + ui = 3 + 0.5
    EXPECT_EQ(PidCompute(ctx, 0.0f, 3.0f, 0.0f, false), 1.0f);
    // Here kp 1, ki 10, h 0.002 and tt 0.1. The error 3 adds 0.06 to 0.5, and 0.02 times the
    // excess 2.5 subtracts 0.05, giving 0.51.
    const double expected_ui = 0.002 * 10.0 * 3.0 + 0.5 + (0.002 / 0.1) * (1.0 - 3.5);
    EXPECT_NEAR(ctx.ui, expected_ui, 1e-6);

    // Seeded at y with ysp = y and bp = 1: the output is y, clamped.
    for (float yv : {0.25f, 5.0f, -5.0f}) {
        PidFilterContext fresh = ctx;
        PidFilterReset(fresh);
        // ui is seeded with y and kd is 0, so v equals y. The clamp maps 5 and -5 to 1 and -1.
        EXPECT_EQ(PidCompute(fresh, yv, yv, 0.0f, true), std::clamp(yv, -1.0f, 1.0f));
    }
}

TEST(PidFilter, ComposedStepPerStageSelection) {
    PidFilterContext base = Context(0.002f, 0.5f, 20.0f, 0.0f, 0.0f, 1.0f, 0.1f, 10.0f, -100.0f, 100.0f, 30.0f);
    struct Case {
        bool pid, filter, ff;
        float in, ref;
    };
    const Case cases[] = {
        {true, true, true, 0.3f, 1.0f},   {true, true, false, 0.3f, 1.0f},  {false, true, true, 0.3f, 1.0f},
        {false, true, false, 0.3f, 0.3f}, {true, false, true, 0.3f, 1.0f},  {true, false, false, 0.3f, 0.3f},
        {false, false, true, 0.3f, 1.0f}, {false, false, true, 0.3f, 0.3f}, {false, false, false, 0.3f, 1.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "pid " << k.pid << " filter " << k.filter << " ff " << k.ff << " in "
                                          << k.in << " ref " << k.ref);
        PidFilterContext ctx = base;
        PidFilterContext manual = base;
        // The test's model of the stages: with the filter off, the set point is 0 when in equals
        // ref and ref otherwise. With the filter on, it is ref filtered from rest at in.
        float setpoint = (k.in == k.ref) ? 0.0f : k.ref;
        if (k.filter) setpoint = FilterCompute(manual, k.in, k.ref, true);
        float expected = k.pid ? PidCompute(manual, k.in, setpoint, 0.0f, true)
                               : (k.in == k.ref ? k.in : k.in + setpoint);
        if (k.ff) expected += setpoint;
        EXPECT_EQ(PidFilterCompute(ctx, k.in, k.ref, 0.0f, k.pid, k.filter, k.ff, true), expected);
        // The composed call must leave the context byte for byte like the separate calls.
        EXPECT_EQ(std::memcmp(&ctx, &manual, sizeof ctx), 0);
    }

    // Filter off, PID on and already at the reference: the set point is 0, so
    // the proportional term pulls towards 0 (integrator seeded with in).
    PidFilterContext ctx = base;
    // kp 0.5 times (0 - 0.4) plus the seeded 0.4 gives 0.2.
    EXPECT_FLOAT_EQ(PidFilterCompute(ctx, 0.4f, 0.4f, 0.0f, true, false, false, true), 0.5f * (0.0f - 0.4f) + 0.4f);
}

TEST(PidFilter, PrintListsEveryField) {
    PidFilterContext ctx{};
    PidFilterDefault(ctx);
    const std::string text = PidFilterPrint(ctx);
    EXPECT_EQ(text.rfind("feed_forward_offset = 0.000000\nsampling_period     = 0.002000\nkp ", 0), 0u);
    EXPECT_NE(text.find("\nfreq                = 30.000000\na0                  = 0.020000\n"), std::string::npos);
    EXPECT_NE(text.find("\ninternal2           = 0.000000"), std::string::npos);
    // 26 newlines with no trailing one make 27 lines, one per context field.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 26);
    EXPECT_NE(text.back(), '\n');
}
