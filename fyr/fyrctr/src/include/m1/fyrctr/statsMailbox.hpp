#pragma once

#include "kop/countedWarning.hpp"
#include "koprt/dbValue.hpp"
#include "koprt/doubleMap.hpp"
#include "quor/sildAsyncWriter.hpp"
#include "m1/fyrctr/objectWatch.hpp"
#include "m1/fyrctr/stats.hpp"

#include <log4cplus/logger.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace m1::fyrctr {

// Takes the loops' per-cycle monitoring values without allocating or waiting
// and hands them on from a thread of its own: the statistics to the
// online-database writer, the target-variable inputs to the publisher's
// double map. A loop only copies into a slot that holds its latest value;
// when the mailbox thread holds the slot that instant, the value is dropped
// and the next cycle's one stands in. The same thread looks at the running
// loops' shared-memory objects once a second (ObjectWatch).
class StatsMailbox {
public:
    using DbValues = std::map<std::string, kop::DbValue>;

    StatsMailbox(kop::SildAsyncWriter& writer, kop::DoubleMap<kop::DbValue>& target_var,
                 std::chrono::milliseconds period);
    ~StatsMailbox();
    StatsMailbox(const StatsMailbox&) = delete;
    StatsMailbox& operator=(const StatsMailbox&) = delete;

    // Any thread; allocate nothing once a slot has held a value of the same
    // size (debug texts up to 255 characters).
    void Post(const StatsEdc& stats);
    void Post(const StatsPdc& stats);
    void Post(const StatsFdc& stats);
    void Post(const StatsLut& stats);
    void PostTargetVar(bool clipped, double last_setpoint, const std::vector<float>& shape_applied,
                       const std::vector<float>& shape_error);

    // Hands on what is waiting now, on the calling thread.
    void Flush();

    // A warning that the mailbox thread writes at WARN, at most once per the
    // warning's interval: `text`, the count since the previous line and the
    // total. The warning must stay registered no longer than it lives.
    void AddWarning(kop::CountedWarning& warning, const log4cplus::Logger& logger, std::string text);
    // The text of one event from the values it was counted with.
    using EventText = std::function<void(std::ostream&, const kop::CountedWarning::Values&)>;
    // A per-event line that the mailbox thread writes at `level`, at most
    // once per the warning's interval: the text of the latest event, and,
    // when more than one came since the previous line, " (x<count> since the
    // last report)".
    void AddWarning(kop::CountedWarning& warning, const log4cplus::Logger& logger, log4cplus::LogLevel level,
                    EventText text);
    void RemoveWarning(const kop::CountedWarning& warning);
    // Writes the registered warnings that are due now, or with `all` every
    // count not yet written (the end of a run), on the calling thread.
    void WriteWarnings(bool all);

    // A loop's shared-memory object, looked at while its run is on (see
    // ObjectWatch); from the loop's thread at the start and end of a run.
    void Watch(norvel::WatchedObject& object, bool creates, const log4cplus::Logger& logger);
    void Unwatch(const norvel::WatchedObject& object);

    // The entries one record is written as.
    static DbValues ToDbValues(const StatsEdc& stats);
    static DbValues ToDbValues(const StatsPdc& stats);
    static DbValues ToDbValues(const StatsFdc& stats);
    static DbValues ToDbValues(const StatsLut& stats);

private:
    template <class T>
    struct Slot {
        std::mutex mutex;
        T value;
        bool fresh = false;
    };

    struct TargetVar {
        bool clipped = false;
        double last_setpoint = 0.0;
        std::vector<float> shape_applied;
        std::vector<float> shape_error;
    };

    template <class T>
    static void Put(Slot<T>& slot, const T& value);
    template <class T>
    void Drain(Slot<T>& slot, DbValues& out);
    // The health value while the EDC loop takes no samples or an object is
    // waited for, and once all is back.
    void AddHealth(DbValues& out);
    // Once a second, on the mailbox thread.
    void CheckObjects();
    void Loop();

    struct Warning {
        kop::CountedWarning* warning;
        log4cplus::Logger logger;
        std::string text;        // a count line, when `event_text` is empty
        log4cplus::LogLevel level;
        EventText event_text;
    };

    kop::SildAsyncWriter& m_writer;
    kop::DoubleMap<kop::DbValue>& m_target_var;
    std::chrono::milliseconds m_period;

    Slot<StatsEdc> m_edc;
    Slot<StatsPdc> m_pdc;
    Slot<StatsFdc> m_fdc;
    Slot<StatsLut> m_lut;
    Slot<TargetVar> m_tv;

    std::mutex m_warnings_mutex;  // guards m_warnings; never taken by a counting thread
    std::vector<Warning> m_warnings;

    ObjectWatch m_objects;

    std::mutex m_flush_mutex;  // one drain at a time; guards the health values below
    std::uint32_t m_gap = 0;   // seconds without samples, as last posted
    std::string m_waited_for;  // the objects waited for, as last looked at
    std::uint32_t m_reported_gap = 0;
    std::string m_reported_waited_for;
    std::mutex m_stop_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace m1::fyrctr
