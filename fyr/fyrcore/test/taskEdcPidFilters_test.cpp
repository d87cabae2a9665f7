#include "m1/fyrcore/pidFilter.hpp"
#include "m1/fyrcore/taskEdc.hpp"

#include <gtest/gtest.h>

#include <vector>

using m1::fyrcore::PidFilterContext;
using m1::fyrcore::Recorder;
using m1::fyrcore::TaskEdc;

namespace {

constexpr int MODES = 2;
constexpr float PERIOD = 0.002F;
const std::vector<float> PARAMS{0.5F, 20.0F, 0.004F, 0.3F, 0.8F, 0.1F, 10.0F, -1.5F, 1.5F, 40.0F,
                                0.7F, 10.0F, 0.002F, 0.2F, 1.0F, 0.2F, 8.0F,  -2.0F, 2.0F, 30.0F};

// Two modes, each read from its own edge sensor and driving its own actuator,
// with PID and filter on (the default).
struct IdentitySlice {
    IdentitySlice() : in("modes-in"), out("modes-out"), task(0, MODES, MODES, MODES, in, out, 4) {
        task.Initialize();
        task.SetP2EdcMatrix({1, 0, 0, 1});
        task.SetModes2PactMatrix({1, 0, 0, 1});
        task.SetEsPistonMeas(pistons.data());
    }
    std::vector<float> Step(double time, bool first) {
        task.Execute(time, first);
        std::vector<float> ref(MODES, 0.0F);
        task.CombinePactRef(ref);
        return ref;
    }
    std::vector<float> pistons{0.3F, -0.2F};
    Recorder in;
    Recorder out;
    TaskEdc task;
};

// What the task computes for one mode in a cycle with PID and filter on and
// no rate-limiter correction.
float ModelStep(PidFilterContext& ctx, float in, float ref, bool first) {
    const float filtered = m1::fyrcore::FilterCompute(ctx, in, ref, first);
    return m1::fyrcore::PidCompute(ctx, in, filtered, 0.0F, first);
}

std::vector<PidFilterContext> Contexts() {
    std::vector<PidFilterContext> contexts;
    EXPECT_TRUE(m1::fyrcore::PidFilterCopy(PERIOD, 0.0F, PARAMS, contexts));
    return contexts;
}

}  // namespace

// Contexts handed over whole keep their integrator and filter state: the task
// goes on from where the contexts' owner left them, not from rest, and keeps
// its own copy.
TEST(TaskEdcPidFilters, ContextsCarryIntegratorAndFilterStateAcross) {
    auto contexts = Contexts();
    const std::vector<float> ref{0.1F, 0.05F};
    for (int i = 0; i < 5; ++i) {
        for (int n = 0; n < MODES; ++n) ModelStep(contexts[n], 0.3F, ref[n], i == 0);
    }
    ASSERT_NE(contexts[0].ui, 0.0F);
    ASSERT_NE(contexts[0].internal1, 0.0F);

    IdentitySlice s;
    s.task.SetPidFilters(contexts.data());
    s.task.SetModesRef(ref.data());
    auto model = contexts;
    auto atRest = Contexts();
    contexts.assign(MODES, PidFilterContext{});  // the task holds a copy, not the caller's array

    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        const auto out = s.Step(0.002 * cycle, false);
        for (int n = 0; n < MODES; ++n) {
            const float expected = ModelStep(model[n], s.pistons[n], ref[n], false);
            EXPECT_FLOAT_EQ(out[n], expected) << "mode " << n;
            if (cycle == 0) {
                EXPECT_NE(out[n], ModelStep(atRest[n], s.pistons[n], ref[n], false)) << "the state was not reset";
            }
        }
    }
}

// One parameter of one mode changes that mode alone, without re-deriving the
// coefficients or resetting its state.
TEST(TaskEdcPidFilters, SetPidFiltersParamChangesOneParameterOfOneMode) {
    IdentitySlice s;
    s.task.SetPidFilters(PARAMS);
    auto model = Contexts();
    s.Step(0.0, true);
    for (int n = 0; n < MODES; ++n) ModelStep(model[n], s.pistons[n], s.pistons[n], true);

    const std::vector<float> ref{0.1F, 0.05F};
    s.task.SetModesRef(ref.data());
    s.task.SetPidFiltersParam(1, 1, 2.0F);  // kp of mode 1
    model[1].kp = 2.0F;
    auto unchanged = model;
    unchanged[1].kp = PARAMS[10];
    const auto out = s.Step(0.002, false);
    EXPECT_FLOAT_EQ(out[0], ModelStep(model[0], s.pistons[0], ref[0], false));
    EXPECT_FLOAT_EQ(out[1], ModelStep(model[1], s.pistons[1], ref[1], false));
    EXPECT_NE(out[1], ModelStep(unchanged[1], s.pistons[1], ref[1], false)) << "kp took effect";

    // Limits (8 ulow, 9 uhigh) of mode 0 closed to zero: its output is held there.
    s.task.SetPidFiltersParam(0, 8, 0.0F);
    s.task.SetPidFiltersParam(0, 9, 0.0F);
    const auto held = s.Step(0.004, false);
    EXPECT_EQ(held[0], 0.0F);
    EXPECT_FLOAT_EQ(held[1], ModelStep(model[1], s.pistons[1], ref[1], false));
}
