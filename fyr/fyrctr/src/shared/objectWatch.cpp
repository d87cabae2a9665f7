/*
 * The watch thread wakes once per look period until the destructor sets the stop flag. Each wake
 * runs Check, which holds m_mutex while it looks at every entry and builds the joined waiting
 * text, and then hands that text to the mailbox. Loops add and remove entries under the same
 * mutex, so a look never sees an entry that is being removed. Each entry keeps its last waiting
 * text, so a WARN is written only when that text changes.
 */
#include "m1/fyrctr/shared/objectWatch.hpp"

#include "m1/fyrctr/shared/statsMailbox.hpp"

#include <log4cplus/loggingmacros.h>
#include <pthread.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace m1::fyrctr {

ObjectWatch::ObjectWatch(StatsMailbox& mailbox, std::chrono::milliseconds look_period)
    : m_mailbox(mailbox), m_look_period(look_period), m_thread([this] { Run(); }) {}

ObjectWatch::~ObjectWatch() {
    {
        const std::lock_guard<std::mutex> lock(m_stop_mutex);
        // The flag is set under the mutex the thread waits with, so the notify cannot slip in
        // between its predicate test and its sleep.
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ObjectWatch::Run() {
    pthread_setname_np(pthread_self(), "ObjectWatch");
    std::unique_lock<std::mutex> lock(m_stop_mutex);
    // wait_for returns true only once m_stop is set; a timeout returns false and starts a look.
    // The stop mutex is released during the look, so the destructor's join waits at most for that
    // one look.
    while (!m_wake.wait_for(lock, m_look_period, [this] { return m_stop; })) {
        lock.unlock();
        bool watching = false;
        std::string waited_for = Check(watching);
        m_mailbox.SetWaitedFor(std::move(waited_for), watching);
        lock.lock();
    }
}

void ObjectWatch::Add(norvel::WatchedObject& object, bool creates, const log4cplus::Logger& logger) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Entries are compared by address, so a second Add of the same object changes nothing, not
    // even `creates` or the logger.
    if (std::none_of(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.object == &object; })) {
        m_entries.push_back(Entry{&object, creates, logger, {}});
    }
}

void ObjectWatch::Remove(const norvel::WatchedObject& object) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::erase_if(m_entries, [&](const Entry& entry) { return entry.object == &object; });
}

std::string ObjectWatch::Check(bool& watching) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // This is set from the entries present under the lock, before any look.
    watching = !m_entries.empty();
    for (Entry& entry : m_entries) Look(entry);
    std::string text;
    for (const Entry& entry : m_entries) {
        // Entries in order are skipped, and so is a text already contained in the result. Two
        // entries of one removed object therefore give a single "shared memory … was removed …"
        // part.
        if (entry.waiting_for.empty() || text.find(entry.waiting_for) != std::string::npos) continue;
        if (!text.empty()) text += "; ";
        text += "shared memory " + entry.waiting_for;
    }
    return text;
}

void ObjectWatch::Look(Entry& entry) {
    using Finding = norvel::WatchedObject::Finding;
    const std::string& name = entry.object->Name();
    std::string waiting_for;
    try {
        switch (entry.object->Check(entry.creates)) {
            case Finding::SAME:
            case Finding::NOT_TAKEN:
                break;
            case Finding::REMAPPED:
                LOG4CPLUS_WARN(entry.logger, "Shared memory " << name << " was made anew by another process: mapped the new object.");
                break;
            case Finding::GROWN:
                LOG4CPLUS_WARN(entry.logger, "Shared memory " << name << " had shrunk below its " << entry.object->MinSize()
                                                              << " bytes: grown back to them and mapped again.");
                break;
            case Finding::CREATED:
                LOG4CPLUS_WARN(entry.logger, "Shared memory " << name << " was removed: made it anew.");
                break;
            case Finding::GONE:
                waiting_for = name + " was removed, waiting for it to be made anew";
                break;
            case Finding::FOREIGN:
                waiting_for = name + " is " + entry.object->ForeignKind() +
                              ", not a shared-memory object, waiting for it to be replaced";
                break;
        }
    } catch (const std::exception& e) {
        waiting_for = name + ": " + e.what();
    }
    // A waiting text is logged only when it differs from this entry's last one and no other entry
    // holds it. A GONE object thus warns once, not on every look. The fixed "every second" matches
    // LOOK_PERIOD, not a period passed in.
    if (!waiting_for.empty() && waiting_for != entry.waiting_for && !AlreadySaid(entry, waiting_for)) {
        LOG4CPLUS_WARN(entry.logger, "Shared memory " << waiting_for << " (looked at again every second).");
    }
    // An empty text is stored too, so the same object failing again after recovering warns again.
    entry.waiting_for = std::move(waiting_for);
}

bool ObjectWatch::AlreadySaid(const Entry& entry, const std::string& waiting_for) const {
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& other) {
        // Entries before this one already hold this look's text, and those after it still hold the
        // previous look's text.
        return &other != &entry && other.waiting_for == waiting_for;
    });
}

}  // namespace m1::fyrctr
