/*
 * Holds one vector of floats and its timestamp behind a mutex: Write replaces the whole vector and
 * raises the new-data flag, and TryRead copies it out only when the lock is free at once, so a
 * reader never waits on a writer.
 */
#include "m1/fyrcore/lazyBuffer.hpp"

#include "m1/fyrcore/common.hpp"

#include "koprt/assert.hpp"
#include "kop/logger.hpp"

namespace m1::fyrcore {

LazyBuffer::LazyBuffer(const std::string& name, int size) : m_name(name) {
    M1_LOG_ENTRY(GetLogger());
    Init(size);
}

LazyBuffer::~LazyBuffer() { M1_LOG_ENTRY(GetLogger()); }

void LazyBuffer::Init(int size) {
    M1_LOG_ENTRY(GetLogger());
    if (!KOP_ASSERT(size >= 0)) return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_size = size;
    m_values.assign(static_cast<std::size_t>(size), 0.0f);
    m_timestamp = 0.0;
}

void LazyBuffer::Write(const std::vector<float>& values, double timestamp) {
    M1_LOG_ENTRY(GetLogger());
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!KOP_ASSERT(values.size() == m_values.size())) return;
    std::copy(values.begin(), values.end(), m_values.begin());
    m_timestamp = timestamp;
    m_new_data.exchange(true);
}

bool LazyBuffer::TryRead(std::vector<float>& out, bool& new_data) {
    M1_LOG_ENTRY(GetLogger());
    // A reader that finds the lock taken gets false and new_data false, and `out` is left as it
    // was.
    const std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        new_data = false;
        return false;
    }
    out.assign(m_values.begin(), m_values.end());
    new_data = m_new_data.load();
    return true;
}

}  // namespace m1::fyrcore
