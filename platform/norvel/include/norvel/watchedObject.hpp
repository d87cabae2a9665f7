#pragma once

#include "norvel/sharedObject.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace m1::norvel {

// The mapping of a named shared-memory object that one thread uses while
// another looks, now and then, whether the name still refers to it. Other
// processes may remove the object, make it anew or shrink it; the watching
// thread then maps what the name refers to (grown to the minimum size, or made
// anew where the caller creates the object) and offers that mapping. The
// using thread takes it between two accesses without a lock, an allocation
// or a system call; the watching thread unmaps the mapping given up.
class WatchedObject {
public:
    // What a look at the name found and did.
    enum class Finding {
        SAME,        // the name refers to the mapped object, which is whole
        REMAPPED,    // it refers to another object: that one is mapped and offered
        GROWN,       // the object shrank below the minimum: grown back, mapped again and offered
        CREATED,     // nothing has the name: a new object is made, mapped and offered
        GONE,        // nothing has the name, and making it is not ours: the mapping stays
        FOREIGN,     // something else has the name (a FIFO, a directory ...): the mapping stays
        NOT_TAKEN,   // the mapping offered last is not taken yet: nothing looked at
    };

    // Opens or creates the object "/" + $M1_SHM_PREFIX + name, sized to
    // `min_size` as `sizing` says; an object mapped afresh is sized alike.
    // Throws std::system_error.
    WatchedObject(std::string name, std::size_t min_size, Sizing sizing = Sizing::AT_LEAST);
    ~WatchedObject();
    WatchedObject(const WatchedObject&) = delete;
    WatchedObject& operator=(const WatchedObject&) = delete;

    // The using thread.

    // Opens the object by name again, grown to the minimum size; a mapping
    // offered meanwhile is dropped. Throws std::system_error.
    void Reopen();
    // Switches to the mapping offered, if there is one; true when it did.
    // Lock-free: two atomic accesses when one is offered, one load otherwise.
    bool TakeOffered();
    void* Data() const { return m_current->Data(); }
    // The mapped object still backs the minimum size: touching it cannot fault.
    bool Intact() const { return m_current->CurrentSize() >= m_min_size; }

    // Any thread.
    const std::string& Name() const { return m_full_name; }
    std::size_t MinSize() const { return m_min_size; }

    // The watching thread: looks the name up and acts as the finding says.
    // Throws std::system_error when looking up, making or mapping fails.
    Finding Check(bool create_when_gone);
    // What the name referred to at the last FOREIGN finding ("a FIFO").
    const std::string& ForeignKind() const { return m_foreign_kind; }

private:
    void Offer(std::unique_ptr<SharedObject> object);

    const std::string m_name;  // as given
    const std::string m_full_name;
    const std::size_t m_min_size;
    const Sizing m_sizing;
    std::unique_ptr<SharedObject> m_current;  // the using thread's
    // Check against Reopen. m_latest is the newest mapping, the one in use or
    // the one offered; the using thread never frees it while this is held.
    std::mutex m_mutex;
    SharedObject* m_latest = nullptr;
    std::string m_foreign_kind;  // the watching thread's
    // Set by the watcher when null; the user moves its old mapping to
    // m_retired first, then clears this, so a watcher that finds it null
    // finds the old mapping to free.
    std::atomic<SharedObject*> m_offered{nullptr};
    std::atomic<SharedObject*> m_retired{nullptr};
};

}  // namespace m1::norvel
