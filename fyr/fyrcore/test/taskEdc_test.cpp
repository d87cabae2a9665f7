/*
 * Checks TaskEdc, a per-slice mode controller. It turns ES piston measurements into modes, runs an
 * optional filter, PID and feed-forward for each mode, and adds actuator references into a vector
 * shared by all slices. Slice declares its two recorders before the task, so both are built before
 * the task's constructor receives them. The tests cover several areas: the names, every refused
 * call with its exact message, and the bumpless first cycle. They also compare all slices against
 * a double-precision model of the whole mirror for each of the 32 switch settings. Finally they
 * check that Execute and CombinePactRef make no heap allocations.
 */
#include "m1/fyrcore/taskEdc.hpp"

#include "m1/fyrcore/testing/allocationCounter.hpp"

#include "koprt/exception.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

using m1::fyrcore::Recorder;
using m1::fyrcore::TaskEdc;

namespace {

// Draws n floats uniformly from [-1, 1) out of the caller's engine. The engine is passed by
// reference, so each call continues the same sequence. The order of the calls therefore fixes
// every value, and the tasks and the model must consume the draws in the same order.
std::vector<float> RandomVector(std::mt19937& rng, std::size_t n) {
    std::uniform_real_distribution<float> dist(-1.0F, 1.0F);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// Expects `call` to throw a kop::Exception with exactly `message`.
void ExpectThrowsMessage(const std::function<void()>& call, const std::string& message) {
    // Only kop::Exception is caught here. Any other exception type escapes and fails the test as
    // uncaught, and a call that returns normally is reported as a failure.
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const kop::Exception& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// A task with its two recorders, the way a worker owns them.
struct Slice {
    // Members are initialised in declaration order, so in and out exist before task is built from
    // them. capacity defaults to 8.
    Slice(int index, int num_pact, int num_es, int num_modes, int capacity = 8)
        : in("modes-in"), out("modes-out"), task(index, num_pact, num_es, num_modes, in, out, capacity) {}
    Recorder in;
    Recorder out;
    TaskEdc task;
};

// Straightforward double-precision model of the mirror's mode controller:
// one low-pass (bilinear, pre-warped) and one PID with anti-windup per mode.
struct ReferenceMode {
    // parameters
    double h = 0.002, kp = 0, ki = 0, kd = 0, karw = 0, bp = 0, tt = 0, n = 0, ulow = 0, uhigh = 0, freq = 0;
    // state
    double ui = 0, ud = 0, last = 0, w1 = 0, w2 = 0;

    // k = 1/tan(pi f h) pre-warps the cut-off. With freq 40 and h 0.002, tan(0.2513) ≈ 0.2568, so
    // k ≈ 3.894, k² ≈ 15.16, √3 k ≈ 6.745, and the gain is 1/22.91 ≈ 0.0437.
    double Gain() const {
        const double k = 1.0 / std::tan(M_PI * freq * h);
        return 1.0 / (k * k + std::sqrt(3.0) * k + 1.0);
    }
    // d1 = 2(1 - k²) g. Together with d2, 1 + d1 + d2 = 4g, which is what gives the filter a DC
    // gain of exactly one.
    double D1() const {
        const double k = 1.0 / std::tan(M_PI * freq * h);
        return 2.0 * (1.0 - k * k) * Gain();
    }
    double D2() const {
        const double k = 1.0 / std::tan(M_PI * freq * h);
        return (k * k - std::sqrt(3.0) * k + 1.0) * Gain();
    }
    // Unit DC gain filter g (1 + 2 z^-1 + z^-2) / (1 + d1 z^-1 + d2 z^-2);
    // on init it rests at x0 (w = x0 / 4g gives output x0).
    double Filter(double x0, double u, bool init) {
        const double g = Gain();
        // Both delays take s = x0/(4g). Since d1 + d2 = 4g - 1, w = x0 - (4g - 1)s = s and y =
        // g·4s = x0. The filter therefore starts at rest only when it is fed u = x0, which is why
        // the test passes the measurement as both arguments on the first cycle.
        if (init) w1 = w2 = x0 / (4.0 * g);
        const double w = u - D1() * w1 - D2() * w2;
        const double y = g * (w + 2.0 * w1 + w2);
        w2 = w1;
        w1 = w;
        return y;
    }
    // Derivative acts on the measurement, with filter factor ad = kd/(n h + kd). With the test's
    // kd 0.004, n 10 and h 0.002, ad = 0.004/0.024 ≈ 0.167 and bd = 0.5·0.004·10/0.024 ≈ 0.833.
    // last starts at 0, so the first cycle's derivative sees the whole measurement as a step.
    double Pid(double y, double ysp, double c, bool init) {
        // On init the integrator is seeded with the measurement itself rather than with its stored
        // state.
        const double integ = init ? y : ui;
        const double ad = kd / (n * h + kd);
        const double bd = kp * kd * n / (n * h + kd);
        ud = ad * ud - bd * (y - last);
        const double v = kp * (bp * ysp - y) + integ + ud;
        const double u = std::clamp(v, ulow, uhigh);
        last = y;
        // Back-calculation anti-windup uses a0 = h/tt, for example 0.002/0.1 = 0.02. When tt is 0
        // the term is disabled instead of dividing by zero.
        const double a0 = tt != 0 ? h / tt : 0;
        // The integral gain is kp·ki. c, the rate-limiter correction, enters through karw. The
        // a0(u - v) term pulls the integrator back by the amount the output was clamped.
        ui = integ + h * kp * ki * (ysp - y) + karw * h * c + a0 * (u - v);
        return u;
    }
};

// One switch per bit of the combined test's loop counter: pid bit 0, filter 1, feed_forward 2, pdc
// 3, fdc 4.
struct Case {
    bool pid;
    bool filter;
    bool feed_forward;
    bool pdc;
    bool fdc;
};

// Fed to SCOPED_TRACE so that a failing comparison names its switch combination.
std::string Describe(const Case& c) {
    return std::string("pid ") + (c.pid ? "on" : "off") + ", filter " + (c.filter ? "on" : "off") + ", ff " +
           (c.feed_forward ? "on" : "off") + ", pdc " + (c.pdc ? "on" : "off") + ", fdc " + (c.fdc ? "on" : "off");
}

}  // namespace

// The name and the logger follow the index as given, including a negative one. The logger adds the
// "fyrcore." prefix.
TEST(TaskEdc, NamesAndLoggerFollowIndex) {
    Slice s0(0, 3, 6, 2);
    Slice sm(-1, 3, 6, 2);
    EXPECT_EQ(s0.task.GetName(), "TaskEdc.0");
    EXPECT_EQ(s0.task.GetTaskLogger().getName(), "fyrcore.TaskEdc.0");
    EXPECT_EQ(sm.task.GetName(), "TaskEdc.-1");
}

// With 3 actuators, 4 pistons and 2 modes, the allocated sizes are P2EDC 2·4 = 8, PACT2MODES 2·3 =
// 6, MODES2PACT 3·2 = 6, and PID filters 10 parameters per mode = 20. Before Initialize every
// setter refuses with "not allocated".
TEST(TaskEdc, RefusalsCarryTheirMessagesAndChangeNothing) {
    Slice s(0, 3, 4, 2);
    TaskEdc& t = s.task;
    ExpectThrowsMessage([&] { t.SetP2EdcMatrix({1.0F}); }, "P2EDC matrix not allocated.");
    ExpectThrowsMessage([&] { t.SetPact2ModesValue(0, 1.0F); }, "PACT2MODES matrix not allocated.");
    ExpectThrowsMessage([&] { t.SetModes2PactMatrix({}); }, "MODES2PACT matrix not allocated.");
    ExpectThrowsMessage([&] { t.SetPidFilters(std::vector<float>(20)); }, "PidFilters not allocated.");
    ExpectThrowsMessage([&] { t.SetPidFiltersParam(0, 1, 1.0F); }, "PidFilters not allocated.");

    // Initialize allocates the sizes that the messages below quote.
    t.Initialize();
    ExpectThrowsMessage([&] { t.SetP2EdcMatrix(std::vector<float>(9)); },
                        "Expected P2EDC of 8 but received one of 9 elements.");
    ExpectThrowsMessage([&] { t.SetPact2ModesMatrix(std::vector<float>(5)); },
                        "Expected PACT2MODES of 6 but received one of 5 elements.");
    ExpectThrowsMessage([&] { t.SetModes2PactMatrix(std::vector<float>(7)); },
                        "Expected MODES2PACT of 6 but received one of 7 elements.");
    // Indices are checked at both ends, and the message shows the inclusive range.
    ExpectThrowsMessage([&] { t.SetPact2ModesValue(-1, 1.0F); }, "PACT2MODES index -1 out of range [0..5].");
    ExpectThrowsMessage([&] { t.SetPact2ModesValue(6, 1.0F); }, "PACT2MODES index 6 out of range [0..5].");
    ExpectThrowsMessage([&] { t.SetP2EdcValue(8, 1.0F); }, "P2EDC index 8 out of range [0..7].");
    ExpectThrowsMessage([&] { t.SetModes2PactValue(-1, 1.0F); }, "MODES2PACT index -1 out of range [0..5].");
    ExpectThrowsMessage([&] { t.SetPidFilters(std::vector<float>(19)); }, "Expected 20 but received 19 elements.");
    // Parameter numbers count from 1 to 10, while modes count from 0.
    ExpectThrowsMessage([&] { t.SetPidFiltersParam(0, 11, 1.0F); }, "PidFilters parameter number 11 out of range [1..10].");
    ExpectThrowsMessage([&] { t.SetPidFiltersParam(2, 1, 1.0F); }, "PidFilters mode 2 out of range [0..1].");

    // A refused Execute leaves the outputs and the durations as they were.
    ExpectThrowsMessage([&] { t.Execute(0.0, true); }, "No ES Piston measurements available.");
    // Both durations still read 0 after the refused Execute.
    EXPECT_EQ(t.GetLastDuration(), 0);
    EXPECT_EQ(t.GetMaxDuration(), 0);
    std::vector<float> pact(3, 0.0F);
    // CombinePactRef adds this slice's contribution into the caller's vector, so a vector of zeros
    // must come back unchanged.
    t.CombinePactRef(pact);
    EXPECT_EQ(pact, std::vector<float>(3, 0.0F));
    EXPECT_EQ(t.GetModesRef(), std::vector<float>(2, 0.0F));
}

// Measurements are present but nothing is allocated; only the exception type is checked.
TEST(TaskEdc, ExecuteBeforeInitializeIsRefused) {
    Slice s(0, 3, 4, 2);
    const std::vector<float> pistons(4, 1.0F);
    s.task.SetEsPistonMeas(pistons.data());
    EXPECT_THROW(s.task.Execute(0.0, true), kop::Exception);
}

// After a Configure with a num-pact key, the P2EDC bound still quotes the size from Initialize,
// [0..7], so nothing was reallocated.
TEST(TaskEdc, ConfigureChangesNothing) {
    Slice s(0, 3, 4, 2);
    s.task.Initialize();
    s.task.SetP2EdcValue(0, 2.0F);
    s.task.Configure({{m1::fyrcore::KEY_CFG_TASK_EDC_NUM_PACT, "7"}});
    ExpectThrowsMessage([&] { s.task.SetP2EdcValue(8, 1.0F); }, "P2EDC index 8 out of range [0..7].");
}

// First cycle in the default setting is bumpless: out = in, error 0; the
// recorders take one row per cycle only while started.
TEST(TaskEdc, FirstExecutionIsBumplessAndRecorded) {
    // P2EDC is row-major modes × es, and MODES2PACT is row-major pact × modes. Mode 0 = piston 0 =
    // 0.5 and mode 1 = piston 1 = -1.25. Pistons 2 and 3 (9.0) meet zero weights, so they reach no
    // mode, and actuator 2 gets 0.
    const int es = 4, pact = 3, modes = 2;
    Slice s(0, pact, es, modes);
    TaskEdc& t = s.task;
    t.Initialize();
    // Identity-like matrices: mode k = piston k; actuator k = mode k (k < 2).
    t.SetP2EdcMatrix({1, 0, 0, 0, 0, 1, 0, 0});
    t.SetModes2PactMatrix({1, 0, 0, 1, 0, 0});
    const std::vector<float> pistons{0.5F, -1.25F, 9.0F, 9.0F};
    t.SetEsPistonMeas(pistons.data());
    // Only the input recorder is started, so only it takes rows.
    s.in.Start(false, 0);
    t.Execute(1.5, true);
    std::vector<float> ref(pact, 0.0F);
    t.CombinePactRef(ref);
    EXPECT_FLOAT_EQ(ref[0], 0.5F);
    EXPECT_FLOAT_EQ(ref[1], -1.25F);
    EXPECT_EQ(ref[2], 0.0F);
    EXPECT_EQ(t.GetModesError(), std::vector<float>(modes, 0.0F));
    EXPECT_EQ(t.GetModesRef(), (std::vector<float>{0.5F, -1.25F}));
    // Index 0 is the slot of the one row written so far, and its time stamp is Execute's first
    // argument.
    EXPECT_EQ(s.in.GetIndex(), 0);
    EXPECT_EQ(s.in.GetTimestamps()[0], 1.5);
    EXPECT_EQ(s.out.GetIndex(), -1);  // never started
    // Once stopped, a further Execute adds no row.
    s.in.Stop();
    t.Execute(2.0, false);
    EXPECT_EQ(s.in.GetIndex(), 0);
}

// The slices' combined actuator reference against an independent double
// precision model of the whole mirror, over several cycles, for every
// combination of PID, filter, feed-forward and PDC/FDC replacement.
TEST(TaskEdc, CombinedReferenceMatchesIndependentModel) {
    // Twelve pistons and seven actuators feed seven modes, split over three slices of 3, 2 and 2
    // modes.
    const int es = 12, pact = 7, modes = 7;
    const std::vector<int> slice_sizes{3, 2, 2};
    const int cycles = 6;
    // Order matches the model assignment below: kp, ki, kd, karw, bp, tt, n, ulow, uhigh, freq.
    // The same ten values apply to every mode.
    const std::vector<float> pid_params{0.5F, 20.0F, 0.004F, 0.3F, 0.8F, 0.1F, 10.0F, -1.5F, 1.5F, 40.0F};
    // Modes 2 and 5 are in both masks, so with PDC and FDC both on they show which replacement
    // wins.
    const std::vector<bool> pdc_mask{true, false, true, false, false, true, true};
    const std::vector<bool> fdc_mask{false, true, true, false, false, true, false};

    for (int bits = 0; bits < 32; ++bits) {
        const Case c{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0};
        SCOPED_TRACE(Describe(c));
        // The engine is reseeded for each combination, so every combination sees the same matrices
        // and inputs.
        std::mt19937 rng(1234);
        const auto p2edc = RandomVector(rng, modes * es);
        const auto pact2modes = RandomVector(rng, modes * pact);
        const auto modes2pact = RandomVector(rng, pact * modes);

        std::vector<std::unique_ptr<Slice>> slices;
        std::vector<ReferenceMode> model(modes);
        for (auto& m : model) {
            m.kp = pid_params[0], m.ki = pid_params[1], m.kd = pid_params[2], m.karw = pid_params[3];
            m.bp = pid_params[4], m.tt = pid_params[5], m.n = pid_params[6], m.ulow = pid_params[7];
            m.uhigh = pid_params[8], m.freq = pid_params[9];
        }
        int first_mode = 0;
        for (std::size_t k = 0; k < slice_sizes.size(); ++k) {
            const int n = slice_sizes[k];
            auto s = std::make_unique<Slice>(static_cast<int>(k), pact, es, n);
            TaskEdc& t = s->task;
            t.Initialize();
            // Slice k takes rows first_mode..first_mode+n-1 of P2EDC and PACT2MODES. For slice 1
            // (first_mode 3, n 2) these are P2EDC elements 36..59.
            std::vector<float> p(p2edc.begin() + first_mode * es, p2edc.begin() + (first_mode + n) * es);
            std::vector<float> r(pact2modes.begin() + first_mode * pact, pact2modes.begin() + (first_mode + n) * pact);
            std::vector<float> m;
            // MODES2PACT is pact × modes, so a slice needs only the columns of its own modes. They
            // are gathered row by row into a pact × n matrix.
            for (int a = 0; a < pact; ++a) {
                for (int j = 0; j < n; ++j) m.push_back(modes2pact[a * modes + first_mode + j]);
            }
            t.SetP2EdcMatrix(p);
            t.SetPact2ModesMatrix(r);
            t.SetModes2PactMatrix(m);
            std::vector<float> params;
            // Each mode takes the same ten parameters, laid end to end.
            for (int j = 0; j < n; ++j) params.insert(params.end(), pid_params.begin(), pid_params.end());
            t.SetPidFilters(params);
            t.EnablePid(c.pid);
            t.EnableFilter(c.filter);
            t.EnableFeedForward(c.feed_forward);
            const std::vector<bool> none(n, false);
            t.EnablePdcModes(c.pdc ? std::vector<bool>(pdc_mask.begin() + first_mode, pdc_mask.begin() + first_mode + n)
                                   : none);
            t.EnableFdcModes(c.fdc ? std::vector<bool>(fdc_mask.begin() + first_mode, fdc_mask.begin() + first_mode + n)
                                   : none);
            slices.push_back(std::move(s));
            first_mode += n;
        }

        // The model's reference persists across cycles, as each task's own reference does.
        std::vector<double> modes_ref(modes, 0.0);
        for (int cycle = 0; cycle < cycles; ++cycle) {
            const bool first = cycle == 0;
            // Draw order per cycle is fixed: pistons, corrections, PDC, FDC, new reference. The
            // tasks and the model both read these same vectors.
            const auto pistons = RandomVector(rng, es);
            const auto corr = RandomVector(rng, pact);
            const auto pdc = RandomVector(rng, modes);
            const auto fdc = RandomVector(rng, modes);
            const auto new_ref = RandomVector(rng, modes);
            // The reference is set from outside only in cycle 3, and only the cycle-0 call passes
            // first = true.
            const bool set_ref = cycle == 3;

            first_mode = 0;
            std::vector<float> combined(pact, 0.0F);
            for (auto& s : slices) {
                TaskEdc& t = s->task;
                const int n = static_cast<int>(t.GetModesRef().size());
                t.SetEsPistonMeas(pistons.data());
                t.SetRateLimiterCorr(corr);
                // Each slice receives pointers offset to its first mode in the whole-mirror
                // vectors.
                t.SetPdcModes(pdc.data() + first_mode);
                t.SetFdcModes(fdc.data() + first_mode);
                if (set_ref) t.SetModesRef(new_ref.data() + first_mode);
                // Times advance by 0.002, the sample period h the model assumes.
                t.Execute(0.002 * cycle, first);
                t.CombinePactRef(combined);
                first_mode += n;
            }

            // The model, for the whole mirror at once.
            std::vector<double> out(modes), err(modes);
            for (int i = 0; i < modes; ++i) {
                double in = 0, rl = 0;
                // The measured mode is the P2EDC row times the pistons, accumulated in double.
                for (int e = 0; e < es; ++e) in += double(p2edc[i * es + e]) * pistons[e];
                // rl is the PACT2MODES row times the rate-limiter corrections. It reaches the PID
                // as c.
                for (int a = 0; a < pact; ++a) rl += double(pact2modes[i * pact + a]) * corr[a];
                if (c.pdc && pdc_mask[i]) in = pdc[i];
                // The FDC replacement comes after the PDC one, so FDC wins where both masks and
                // both switches are on.
                if (c.fdc && fdc_mask[i]) in = fdc[i];
                if (set_ref) modes_ref[i] = new_ref[i];
                // On the first cycle the reference becomes the measurement itself, which makes
                // that cycle bumpless.
                if (first) modes_ref[i] = in;
                const double ref = modes_ref[i];
                // A mode counts as at its reference on the first cycle, or when the measurement
                // equals the reference exactly. The cycle that sets a new reference never counts.
                const bool at_ref = first || (set_ref ? false : in == ref);
                ReferenceMode& m = model[i];
                double o = 0;
                // With the filter on, the filtered reference is the setpoint. Without the PID the
                // output is the measurement plus that value, unless the mode is at its reference.
                // Feed-forward adds the filtered value again.
                if (c.filter) {
                    const double f = m.Filter(in, ref, first);
                    o = c.pid ? m.Pid(in, f, rl, first) : (at_ref ? in : in + f);
                    if (c.feed_forward) o += f;
                } else {
                    // Without the filter, the setpoint is the raw reference, or 0 while at the
                    // reference. Feed-forward adds the unfiltered reference.
                    const double r = at_ref ? 0.0 : ref;
                    o = c.pid ? m.Pid(in, r, rl, first) : (at_ref ? in : in + r);
                    if (c.feed_forward) o += ref;
                }
                out[i] = o;
                // The error is reference minus measurement, whatever the switches.
                err[i] = ref - in;
            }
            for (int a = 0; a < pact; ++a) {
                double expected = 0;
                // Expected actuator a is the MODES2PACT row times the model outputs over all seven
                // modes.
                for (int i = 0; i < modes; ++i) expected += double(modes2pact[a * modes + i]) * out[i];
                // The tasks compute in float, hence a tolerance of 2e-4 scaled by 1 + |expected|.
                EXPECT_NEAR(combined[a], expected, 2e-4 * (1.0 + std::abs(expected))) << "cycle " << cycle << " act " << a;
            }
            first_mode = 0;
            for (auto& s : slices) {
                const auto& e = s->task.GetModesError();
                for (std::size_t j = 0; j < e.size(); ++j) {
                    // Each slice's errors are compared with the model's from that slice's first
                    // mode on.
                    EXPECT_NEAR(e[j], err[first_mode + j], 1e-5 * (1.0 + std::abs(err[first_mode + j])));
                }
                first_mode += static_cast<int>(e.size());
            }
        }
    }
}

TEST(TaskEdc, ExecuteAndCombineDoNotAllocate) {
    // Counting is off in sanitizer builds, so the test is skipped rather than failed.
    if (!m1::test::AllocationCountingAvailable()) GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    std::mt19937 rng(7);
    const int es = 48, pact = 24, modes = 20;
    // Recorder capacity 4 is smaller than the 10 rows written, so the recorders wrap.
    Slice s(0, pact, es, modes, 4);
    TaskEdc& t = s.task;
    // The diagnostic lines are built only when DEBUG is on, as in operation.
    t.GetTaskLogger().setLogLevel(log4cplus::INFO_LOG_LEVEL);
    t.Initialize();
    t.SetP2EdcMatrix(RandomVector(rng, modes * es));
    t.SetPact2ModesMatrix(RandomVector(rng, modes * pact));
    t.SetModes2PactMatrix(RandomVector(rng, pact * modes));
    t.EnablePdcModes(std::vector<bool>(modes, true));
    t.EnableFdcModes(std::vector<bool>(modes, true));
    const auto pistons = RandomVector(rng, es);
    t.SetEsPistonMeas(pistons.data());
    s.in.Start(true, 0);
    s.out.Start(true, 0);
    std::vector<float> combined(pact, 0.0F);
    t.Execute(0.0, true);  // warms up BLAS buffers
    // The count starts after the first cycle, so only steady-state cycles 1..9 are checked.
    const std::size_t before = m1::test::AllocationsOnThisThread();
    for (int i = 1; i < 10; ++i) {
        t.Execute(0.002 * i, false);
        t.CombinePactRef(combined);
    }
    EXPECT_EQ(m1::test::AllocationsOnThisThread(), before);
    // Rows 0..9 go through slots 0..3, and the last row lands in slot 9 mod 4 = 1.
    EXPECT_EQ(s.in.GetIndex(), 1);  // 10 rows through a 4-row loop
}
