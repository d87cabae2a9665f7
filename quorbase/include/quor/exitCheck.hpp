#pragma once

namespace stagr {
class Chart;
}

namespace kop {

// Refuses a chart with a state, among those it can enter, from which no
// sequence of events leads to a state where the Exit command runs
// "ActionsStd.Exit": such a program could only be killed. Throws
// stagr::ChartError naming the first such state and where it stands.
void CheckExitReachable(const stagr::Chart& chart);

}  // namespace kop
