/*
 * Checks that the exit-reachability check accepts the base chart and rejects charts whose appended
 * documents leave a state with no way to Exit. Each case writes its documents to files, loads them
 * after the base chart, and runs the check. The test then requires either acceptance or a
 * ChartError whose text contains the expected message.
 */
#include "quor/exitCheck.hpp"

#include "koprt/smAdapter.hpp"
#include "stagr/chart.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The base chart with documents appended: from every state the chart can
// enter some sequence of events must lead to a state where Exit runs
// "ActionsStd.Exit"; otherwise the first state without one is named with
// its file and line.
TEST(ExitCheck, EveryStateTheChartCanEnterLeadsToExit) {
    // The base chart is found three directories above the test-data directory, under quor/sm.xml.
    const fs::path root = fs::path(M1_TEST_DATA_DIR).parent_path().parent_path().parent_path();
    const std::string base = (root / "quor" / "sm.xml").string();
    // The directory name carries the process id, so concurrent runs of this test do not write over
    // each other's appended files.
    const fs::path dir = fs::temp_directory_path() / ("quor_exit_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string head = "<scxml>\n";
    const struct {
        const char* what;
        std::vector<std::string> appended;  // documents
        std::string expected;               // empty: accepted
    } cases[] = {
        {"the base chart", {}, ""},
        {"a state without a way out",
         {head + "<state id=\"Ready\"><transition event=\"EventsStd.Stop\" target=\"Parked\"/></state>\n"
                 "<state id=\"Parked\"/></scxml>"},
         "app0.xml:3: from state \"Parked\" nothing leads to EventsStd.Exit with ActionsStd.Exit: only a kill would "
         "end the program"},
        {"a state that swallows every event",
         {head + "<state id=\"Ready\"><transition event=\"EventsStd.Stop\" target=\"Deaf\"/></state>\n"
                 "<state id=\"Deaf\"><transition event=\"*\"/></state></scxml>"},
         "app0.xml:3: from state \"Deaf\" nothing leads to EventsStd.Exit"},
        {"the final state entered without Exit",
         {head + "<state id=\"Ready\">\n<transition event=\"EventsStd.Stop\" target=\"Exiting\"/></state></scxml>"},
         base + ":36: from state \"Exiting\" nothing leads to EventsStd.Exit"},
        {"Exit taken in every state by a transition that does not end",
         {head + "<state id=\"NotReady\"><transition event=\"EventsStd.Exit\"/></state>\n"
                 "<state id=\"Ready\"><transition event=\"EventsStd.Exit\" target=\"NotReady\"/></state>\n"
                 "<state id=\"Operational\"><transition event=\"EventsStd.Exit\"/></state></scxml>"},
         base + ":14: from state \"NotReady\" nothing leads to EventsStd.Exit"},
        {"Exit shadowed in one state, reached from the next",
         {head + "<state id=\"NotReady\"><transition event=\"EventsStd.Exit\"/></state></scxml>"}, ""},
    };
    for (const auto& c : cases) {
        // Every failure reported inside this iteration is labelled with the case's description.
        SCOPED_TRACE(c.what);
        std::vector<std::string> appended;
        for (const std::string& document : c.appended) {
            // The name is built from the count before the push, so the first document of a case is
            // app0.xml, the name the expected messages quote.
            appended.push_back((dir / ("app" + std::to_string(appended.size()) + ".xml")).string());
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes the file before Load reads it.
            std::ofstream(appended.back()) << document;
        }
        const stagr::Chart chart = stagr::Chart::Load(base, appended, kop::SMAdapter::ReadChart);
        try {
            kop::CheckExitReachable(chart);
            EXPECT_TRUE(c.expected.empty()) << "accepted";
        } catch (const stagr::ChartError& e) {
            // An empty expectation is found at position 0 of any message, so this check alone
            // cannot catch an unexpected rejection; the next line does.
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_FALSE(c.expected.empty()) << e.what();
        }
    }
    // Every case overwrites the same app<N>.xml names, so one directory serves all of them and is
    // removed once at the end.
    fs::remove_all(dir);
}

}  // namespace
