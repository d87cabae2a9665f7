/*
 * Hands a mapping from the watching thread to the using thread through two atomic pointers,
 * m_offered and m_retired. Check holds the mutex, deletes what the user retired, and only then
 * looks at the name. Reopen takes the same mutex and drops any pending offer, so m_latest points
 * at a live mapping whenever Check reads it.
 */
#include "norvel/watchedObject.hpp"

#include <utility>

namespace m1::norvel {

WatchedObject::WatchedObject(std::string name, std::size_t min_size, Sizing sizing)
    : m_name(std::move(name)), m_full_name(ShmObjectName(m_name)), m_min_size(min_size), m_sizing(sizing) {
    // The first mapping is made the same way a later Reopen makes one, so it is sized by
    // m_min_size and m_sizing.
    Reopen();
}

WatchedObject::~WatchedObject() {
    delete m_offered.exchange(nullptr);
    delete m_retired.exchange(nullptr);
}

void WatchedObject::Reopen() {
    auto object = std::make_unique<SharedObject>(m_name, m_min_size, m_sizing);
    const std::lock_guard<std::mutex> lock(m_mutex);
    delete m_offered.exchange(nullptr);
    delete m_retired.exchange(nullptr);
    m_current = std::move(object);
    m_latest = m_current.get();
}

bool WatchedObject::TakeOffered() {
    SharedObject* next = m_offered.load(std::memory_order_acquire);
    if (next == nullptr) return false;
    // Retired before the offer is cleared, so a Check that then sees m_offered null finds the old
    // mapping here to delete.
    m_retired.store(m_current.release(), std::memory_order_relaxed);
    m_current.reset(next);
    m_offered.store(nullptr, std::memory_order_release);
    return true;
}

void WatchedObject::Offer(std::unique_ptr<SharedObject> object) {
    m_latest = object.get();
    m_offered.store(object.release(), std::memory_order_release);
}

WatchedObject::Finding WatchedObject::Check(bool create_when_gone) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_offered.load(std::memory_order_acquire) != nullptr) return Finding::NOT_TAKEN;
    // A null offer means the user has finished switching and no longer touches the retired
    // mapping.
    delete m_retired.exchange(nullptr, std::memory_order_acquire);

    std::size_t size = 0;
    switch (m_latest->LookUp(size, m_foreign_kind)) {
        case SharedObject::Named::THIS:
            if (size >= m_min_size) return Finding::SAME;
            // Growing never faults another process's mapping.
            Offer(std::make_unique<SharedObject>(m_name, m_min_size, m_sizing));
            return Finding::GROWN;
        case SharedObject::Named::OTHER:
            Offer(std::make_unique<SharedObject>(m_name, m_min_size, m_sizing));
            return Finding::REMAPPED;
        case SharedObject::Named::NOTHING:
            break;
        case SharedObject::Named::FOREIGN:
            return Finding::FOREIGN;
    }
    // With nothing under the name and creating not asked for, the current mapping stays in use.
    if (!create_when_gone) return Finding::GONE;
    Offer(std::make_unique<SharedObject>(m_name, m_min_size, m_sizing));
    return Finding::CREATED;
}

}  // namespace m1::norvel
