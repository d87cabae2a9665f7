/*
 * Checks the parsing rules used both when the configuration loads and when the EDC run starts.
 * ReadWhole takes an optional sign and decimal digits only, and a worker count must lie between 1
 * and the mode count. Slice sizes are either divided evenly or listed, and must add up to the
 * modes. Mode lists split at single blanks and report the kind of fault and the bad value. A
 * refused value throws kop::Exception with a message naming the key, the value and what is
 * allowed.
 */
#include "m1/fyrctr/config/edcRules.hpp"

#include "koprt/exception.hpp"
#include "m1/fyrctr/config/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace m1::fyrctr {
namespace {

constexpr int MODES = Config::PRESET_NUM_PACT;  // 2394

TEST(EdcRules, WholeNumbersHaveASignAndDigitsAndNothingElse) {
    struct Case {
        const char* text;
        std::errc read;
        long long value;
    };
    const Case cases[] = {
        {"0", std::errc(), 0},
        {"+5", std::errc(), 5},
        {"-0", std::errc(), 0},
        {"-12", std::errc(), -12},
        {"007", std::errc(), 7},
        {"", std::errc::invalid_argument, 0},
        {"+", std::errc::invalid_argument, 0},
        {"-", std::errc::invalid_argument, 0},
        {"+-5", std::errc::invalid_argument, 0},
        {"--5", std::errc::invalid_argument, 0},
        {" 5", std::errc::invalid_argument, 0},
        {"\t5", std::errc::invalid_argument, 0},
        {"5 ", std::errc::invalid_argument, 0},
        {"5x", std::errc::invalid_argument, 0},
        {"5.0", std::errc::invalid_argument, 0},
        {"0x10", std::errc::invalid_argument, 0},
        {"1,5", std::errc::invalid_argument, 0},
        {"99999999999999999999", std::errc::result_out_of_range, 0},
    };
    for (const Case& c : cases) {
        long long value = 0;
        EXPECT_EQ(ReadWhole(c.text, value), c.read) << "'" << c.text << "'";
        EXPECT_EQ(value, c.value) << "'" << c.text << "'";
    }
    int small = 1;
    // 2147483648 is one past the largest int, so the int form refuses it and leaves the target
    // unchanged.
    EXPECT_EQ(ReadWhole("2147483648", small), std::errc::result_out_of_range) << "no int holds it";
    EXPECT_EQ(small, 1) << "left as it was";
}

TEST(EdcRules, TheWorkerCountRunsFromOneToTheModeCount) {
    EXPECT_EQ(WorkerCountRule(MODES).Allowed(), "1..2394");
    Config config;
    for (const int workers : {1, 8, 2394}) {
        config.SetParam<int>(KEY_CFG_EDC_NUM_WORKERS, workers);
        EXPECT_EQ(ReadWorkerCount(config), workers);
    }
    for (const int workers : {0, -1, 2395}) {
        config.SetParam<int>(KEY_CFG_EDC_NUM_WORKERS, workers);
        try {
            ReadWorkerCount(config);
            ADD_FAILURE() << workers << " taken";
        } catch (const kop::Exception& e) {
            EXPECT_EQ(std::string(e.what()), "Configuration parameter cfg/edc/num_workers = " +
                                                 std::to_string(workers) + " refused: allowed 1..2394");
        }
    }
    // The run holds the count to the modes the loop data was built with.
    config.m_num_pact = 6;
    config.SetParam<int>(KEY_CFG_EDC_NUM_WORKERS, 7);
    EXPECT_THROW(ReadWorkerCount(config), kop::Exception);
}

TEST(EdcRules, SlicesAreDividedEvenlyOrTakenAsListed) {
    struct Taken {
        const char* text;
        int workers;
        std::vector<int> sizes;
    };
    const Taken taken[] = {
        {"", 8, {299, 299, 299, 299, 299, 299, 299, 301}},
        {"", 1, {2394}},
        {"", 2394, std::vector<int>(2394, 1)},
        {"100 200 2094", 3, {100, 200, 2094}},
        {"+100 200 2094", 3, {100, 200, 2094}},
        {"100\t200\n 2094", 3, {100, 200, 2094}},
        {"100 200 2094 5", 3, {100, 200, 2094}},  // later sizes checked, not used
        {"2394", 1, {2394}},
    };
    for (const Taken& c : taken) {
        EXPECT_EQ(SliceSizes(c.text, c.workers, MODES), c.sizes) << "'" << c.text << "' for " << c.workers;
    }
    // With no worker an empty text gives no sizes instead of an error.
    EXPECT_TRUE(SliceSizes("", 0, MODES).empty()) << "no even division for no worker";

    struct Refused {
        const char* text;
        int workers;
    };
    const Refused refused[] = {
        {"100 200 300", 3},  // too few modes
        {"1 2", 8},          // too few sizes
        {"2394", 2},
        {"0 2394", 2},  // a worker without modes
        {"0", 8},
        {"-6 2400", 2},
        {"1000 1500", 2},  // too many modes
        {"299 299 299 299 299 299 299 300", 8},
        {"299 299 299 299 299 299 299 299 2", 8},
        {"a b", 8},
        {"100 200 2094x", 3},
        {"100 200 2094 x", 3},  // later sizes are whole numbers too
        {"100 200 2094 0", 3},
        {"3000000000 200 2094", 3},
        {"99999999999999999999 200 2094", 3},
    };
    for (const Refused& c : refused) {
        try {
            SliceSizes(c.text, c.workers, MODES);
            ADD_FAILURE() << "'" << c.text << "' taken for " << c.workers;
        } catch (const kop::Exception& e) {
            // The message shows the text as given, the worker count and the 2394 modes.
            EXPECT_EQ(std::string(e.what()), "Configuration parameter cfg/edc/workers/size = " + std::string(c.text) +
                                                 " refused: allowed one slice size of at least 1 per worker (" +
                                                 std::to_string(c.workers) +
                                                 "), the sizes adding up to the 2394 modes, or nothing");
        }
    }
}

TEST(EdcRules, ModeListsNameWholeNumbersBelowTheModeCountSplitAtSingleBlanks) {
    using Fault = ModeList::Fault;
    struct Case {
        const char* text;
        // modes holds the entries read before the first fault; bad holds the refused value only
        // for OUT_OF_RANGE and is 0 otherwise.
        std::vector<int> modes;  // read before the fault
        Fault fault;
        int bad;
    };
    const Case cases[] = {
        {"", {}, Fault::NONE, 0},
        {"5 300", {5, 300}, Fault::NONE, 0},
        {"0 2393 5 5", {0, 2393, 5, 5}, Fault::NONE, 0},
        {"+5 -0 007", {5, 0, 7}, Fault::NONE, 0},
        {"abc", {}, Fault::NOT_A_NUMBER, 0},
        {"5  300", {5}, Fault::NOT_A_NUMBER, 0},  // an empty entry between the blanks
        {" 5", {}, Fault::NOT_A_NUMBER, 0},
        {"5 ", {5}, Fault::NOT_A_NUMBER, 0},
        {"5\t300", {}, Fault::NOT_A_NUMBER, 0},
        {"\t5", {5}, Fault::NONE, 0},
        {"1 \t2", {1, 2}, Fault::NONE, 0},
        {"\n\v\f\r\t+7 8", {7, 8}, Fault::NONE, 0},
        {"\t-1", {}, Fault::OUT_OF_RANGE, -1},
        {"\t99999999999", {}, Fault::OUTSIDE_INT, 0},
        {"\t", {}, Fault::NOT_A_NUMBER, 0},
        {"\t5\t", {}, Fault::NOT_A_NUMBER, 0},
        {"\t5,6", {}, Fault::NOT_A_NUMBER, 0},
        {"1, 2", {}, Fault::NOT_A_NUMBER, 0},
        {"1,5", {}, Fault::NOT_A_NUMBER, 0},
        {"3 5x", {3}, Fault::NOT_A_NUMBER, 0},
        {"5.0", {}, Fault::NOT_A_NUMBER, 0},
        {"+-5", {}, Fault::NOT_A_NUMBER, 0},
        {"3 99999999999", {3}, Fault::OUTSIDE_INT, 0},
        {"-99999999999", {}, Fault::OUTSIDE_INT, 0},
        {"2394", {}, Fault::OUT_OF_RANGE, 2394},
        {"7 -1 8", {7}, Fault::OUT_OF_RANGE, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        const ModeList list = ReadModeList(c.text, MODES);
        EXPECT_EQ(list.modes, c.modes);
        EXPECT_EQ(list.fault, c.fault);
        EXPECT_EQ(list.bad, c.bad);
    }
}

}  // namespace
}  // namespace m1::fyrctr
