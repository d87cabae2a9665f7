/*
 * Checks TaskSgemv, which multiplies a row-major matrix of rows × cols by an input vector into an
 * output of rows. The tests cover its names and the absence of allocation in Execute. They check
 * that Configure resizes only for the row and column keys, and that wrong sizes are refused with
 * the allocated sizes named. They also check how std::stoi failures part-way through Configure
 * leave the sizes while the product keeps its buffers.
 */
#include "m1/fyrcore/taskSgemv.hpp"

#include "m1/fyrcore/testing/allocationCounter.hpp"

#include "koprt/exception.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

using m1::fyrcore::TaskSgemv;

TEST(TaskSgemv, ComputesRowMajorProductWithoutAllocating) {
    // [1 2 3; 4 5 6]·[1, 0, -1] gives 1 - 3 = -2 and 4 - 6 = -2.
    TaskSgemv t(2, 3);
    EXPECT_EQ(t.GetName(), "TaskSgemv");
    EXPECT_EQ(t.GetTaskLogger().getName(), "fyrcore.TaskSgemv");
    t.Initialize();
    t.SetMatrix({1, 2, 3, 4, 5, 6});
    t.SetInputVector({1, 0, -1});
    // The count is taken in every build but compared only where allocation counting works.
    const std::size_t before = m1::test::AllocationsOnThisThread();
    t.Execute(0.0, false);
    if (m1::test::AllocationCountingAvailable()) {
        EXPECT_EQ(m1::test::AllocationsOnThisThread(), before);
    }
    EXPECT_EQ(t.GetOutputVector(), (std::vector<float>{-2.0F, -2.0F}));
    EXPECT_GT(t.GetMaxDuration(), 0);
}

TEST(TaskSgemv, ConfigureResizesOnlyForSizeKeys) {
    TaskSgemv t(1, 1);
    t.Initialize();
    t.SetMatrix({5.0F});
    // A non-size key leaves the buffers alone, so the one-element matrix still fits.
    t.Configure({{m1::fyrcore::KEY_CFG_TASK_SGEMV_NUMA_NODE, "0"}});
    EXPECT_NO_THROW(t.SetMatrix({6.0F}));  // not re-initialised

    // Rows 4 and cols 3 need a 12-element matrix. A matrix of ones times ones gives 3 in each of
    // the 4 outputs.
    t.Configure({{m1::fyrcore::KEY_CFG_TASK_SGEMV_NUM_ROWS, "4"}, {m1::fyrcore::KEY_CFG_TASK_SGEMV_NUM_COLS, "3"}});
    EXPECT_NO_THROW(t.SetMatrix(std::vector<float>(12, 1.0F)));
    EXPECT_NO_THROW(t.SetInputVector(std::vector<float>(3, 1.0F)));
    t.Execute(0.0, true);
    EXPECT_EQ(t.GetOutputVector(), std::vector<float>(4, 3.0F));

    // "four" makes std::stoi throw std::invalid_argument, which escapes Configure. "-2" parses,
    // and the task itself refuses it with kop::Exception.
    EXPECT_THROW(t.Configure({{m1::fyrcore::KEY_CFG_TASK_SGEMV_NUM_ROWS, "four"}}), std::invalid_argument);
    EXPECT_THROW(t.Configure({{m1::fyrcore::KEY_CFG_TASK_SGEMV_NUM_COLS, "-2"}}), kop::Exception);
}

TEST(TaskSgemv, WrongSizesNameTheAllocatedSize) {
    TaskSgemv t(4, 3);
    // Before Initialize the allocated matrix has 0 elements.
    EXPECT_NO_THROW(t.SetMatrix({}));  // before Initialize only an empty one fits
    t.Initialize();
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { t.SetMatrix(std::vector<float>(11)); }, "Expected matrix of 12 but received one of 11 elements."},
        {[&] { t.SetInputVector(std::vector<float>(4)); }, "Expected input vector of 3 but received one of 4 elements."},
    };
    for (const auto& [call, message] : cases) {
        try {
            call();
            ADD_FAILURE() << "no exception for " << message;
        } catch (const kop::Exception& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

namespace {

// Shows the sizes the task computes with.
class SizedSgemv : public TaskSgemv {
public:
    using TaskSgemv::TaskSgemv;
    // Reads the protected size fields that Configure assigns.
    std::pair<int, int> Sizes() const { return {m_num_rows, m_num_cols}; }
};

}  // namespace

// Sizes are read as std::stoi reads them; an entry it refuses throws its
// exception after the entries before it (in key order: columns, then rows)
// set their sizes, and nothing is re-initialised. The product keeps the sizes
// its buffers have, so that it never reaches past them.
TEST(TaskSgemv, ConfigureReadsSizesAsStoiAndKeepsThoseBeforeAFailure) {
    using m1::fyrcore::KEY_CFG_TASK_SGEMV_NUM_COLS;
    using m1::fyrcore::KEY_CFG_TASK_SGEMV_NUM_ROWS;
    // Each case fixes which exception Configure throws, if any, and the sizes that remain
    // afterwards.
    enum class Outcome { RESIZED, INVALID, OUT_OF_RANGE, NEGATIVE };
    struct Case {
        std::map<std::string, std::string> cfg;
        Outcome outcome;
        std::pair<int, int> sizes;
    } cases[] = {
        {{{KEY_CFG_TASK_SGEMV_NUM_ROWS, " 4"}, {KEY_CFG_TASK_SGEMV_NUM_COLS, "7abc"}}, Outcome::RESIZED, {4, 7}},
        {{{KEY_CFG_TASK_SGEMV_NUM_ROWS, "x"}, {KEY_CFG_TASK_SGEMV_NUM_COLS, "50"}}, Outcome::INVALID, {2, 50}},
        {{{KEY_CFG_TASK_SGEMV_NUM_COLS, "x"}, {KEY_CFG_TASK_SGEMV_NUM_ROWS, "60"}}, Outcome::INVALID, {2, 3}},
        {{{KEY_CFG_TASK_SGEMV_NUM_COLS, "40"}, {KEY_CFG_TASK_SGEMV_NUM_ROWS, "99999999999"}}, Outcome::OUT_OF_RANGE,
         {2, 40}},
        {{{KEY_CFG_TASK_SGEMV_NUM_COLS, "40"}, {KEY_CFG_TASK_SGEMV_NUM_ROWS, "-1"}}, Outcome::NEGATIVE, {-1, 40}},
    };
    for (const auto& c : cases) {
        // The trace shows the first and last values in key order.
        SCOPED_TRACE(c.cfg.begin()->second + " / " + c.cfg.rbegin()->second);
        SizedSgemv t(2, 3);
        t.Initialize();
        t.SetMatrix({1, 2, 3, 4, 5, 6});
        t.SetInputVector({1, 1, 1});
        switch (c.outcome) {
            case Outcome::RESIZED: EXPECT_NO_THROW(t.Configure(c.cfg)); break;
            case Outcome::INVALID: EXPECT_THROW(t.Configure(c.cfg), std::invalid_argument); break;
            case Outcome::OUT_OF_RANGE: EXPECT_THROW(t.Configure(c.cfg), std::out_of_range); break;
            case Outcome::NEGATIVE: EXPECT_THROW(t.Configure(c.cfg), kop::Exception); break;
        }
        // Cases worked through: rows "x" fails after columns are already 50, giving {2,50};
        // columns "x" fails first, leaving {2,3}; rows 99999999999 is past int, std::out_of_range,
        // with columns kept at 40; rows -1 is assigned and then refused, giving {-1,40}.
        EXPECT_EQ(t.Sizes(), c.sizes);
        t.Execute(0.0, false);
        // The resized task has fresh buffers, so the output is four zeros. Otherwise the old 2 × 3
        // product with [1,1,1] gives 1+2+3 = 6 and 4+5+6 = 15.
        if (c.outcome == Outcome::RESIZED) {
            EXPECT_EQ(t.GetOutputVector(), std::vector<float>(4, 0.0F));
        } else {
            EXPECT_EQ(t.GetOutputVector(), (std::vector<float>{6.0F, 15.0F}));
        }
    }
}
