#pragma once

#include "norvel/watchedObject.hpp"

#include <log4cplus/logger.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace m1::fyrctr {

class StatsMailbox;

// The shared-memory objects the running loops read and write, looked at from
// a thread of the watch's own, never a loop's: whether each name still refers
// to the object mapped and that object still holds its records. A new object
// under the name, or a shrunk one, is mapped again (and grown back); a removed
// one is made anew where the controller creates it ("M1PactRef"), and
// otherwise waited for; anything else under the name (a FIFO, a directory ...)
// is waited for, the mapping kept. Each is said once at WARN, through the
// logger of the loop that uses the object; what is waited for goes, after
// every look, to the statistics mailbox, which writes it in the health value.
// The loops take the new mappings themselves, between two accesses.
//
// Thread role: the data context owns the watch; its thread starts with it and
// looks once per look period, while no object is registered as well; the
// destructor stops it, the join waiting at most for the look under way.
class ObjectWatch {
public:
    // The look period the WARN lines name.
    static constexpr std::chrono::seconds LOOK_PERIOD{1};

    // Starts the watching thread; `mailbox` must outlive the watch.
    // `look_period`: LOOK_PERIOD but in tests.
    explicit ObjectWatch(StatsMailbox& mailbox, std::chrono::milliseconds look_period = LOOK_PERIOD);
    ~ObjectWatch();
    ObjectWatch(const ObjectWatch&) = delete;
    ObjectWatch& operator=(const ObjectWatch&) = delete;

    // By a loop when its run starts and ends, never on its cycle. `creates`:
    // the controller makes the object anew when it was removed. An object
    // added twice is watched once. The object must stay registered no longer
    // than it lives.
    void Add(norvel::WatchedObject& object, bool creates, const log4cplus::Logger& logger);
    void Remove(const norvel::WatchedObject& object);

    // One look, by the watching thread (or by hand): looks at every object and
    // returns what is waited for ("shared memory /M1EsMeas was removed, ..."),
    // each object once, joined by "; "; empty when nothing is. `watching`
    // := some object is registered.
    std::string Check(bool& watching);

private:
    struct Entry {
        norvel::WatchedObject* object;
        bool creates;
        log4cplus::Logger logger;
        std::string waiting_for;  // empty while the object is in order
    };

    // The entry's state after a look, and its WARN line when it changed.
    void Look(Entry& entry);
    // Another entry of the same name already waits for the same.
    bool AlreadySaid(const Entry& entry, const std::string& waiting_for) const;
    // The watching thread: a look per period, its result to the mailbox.
    void Run();

    StatsMailbox& m_mailbox;
    const std::chrono::milliseconds m_look_period;

    std::mutex m_mutex;  // guards m_entries; taken by loops only at the start and end of a run
    std::vector<Entry> m_entries;

    std::mutex m_stop_mutex;  // guards m_stop
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;  // last: started once the members above are built
};

}  // namespace m1::fyrctr
