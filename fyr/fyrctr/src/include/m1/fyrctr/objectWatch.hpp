#pragma once

#include "norvel/watchedObject.hpp"

#include <log4cplus/logger.h>

#include <mutex>
#include <string>
#include <vector>

namespace m1::fyrctr {

// The shared-memory objects the running loops read and write, looked at from
// a thread that is not a loop's: whether each name still refers to the object
// mapped and that object still holds its records. A new object under the name,
// or a shrunk one, is mapped again (and grown back); a removed one is made
// anew where the controller creates it ("M1PactRef"), and otherwise waited
// for; anything else under the name (a FIFO, a directory ...) is waited for,
// the mapping kept. Each is said once at WARN, through the logger of the loop that uses
// the object; what is waited for is also given as a text for the health
// value. The loops take the new mappings themselves, between two accesses.
class ObjectWatch {
public:
    ObjectWatch() = default;
    ObjectWatch(const ObjectWatch&) = delete;
    ObjectWatch& operator=(const ObjectWatch&) = delete;

    // By a loop when its run starts and ends, never on its cycle. `creates`:
    // the controller makes the object anew when it was removed. An object
    // added twice is watched once.
    void Add(norvel::WatchedObject& object, bool creates, const log4cplus::Logger& logger);
    void Remove(const norvel::WatchedObject& object);

    // The watching thread, about once a second: looks at every object and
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

    std::mutex m_mutex;  // taken by loops only at the start and end of a run
    std::vector<Entry> m_entries;
};

}  // namespace m1::fyrctr
