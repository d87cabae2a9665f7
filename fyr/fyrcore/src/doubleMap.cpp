/*
 * Keeps two copies of an int-to-float map. Set fills the copy at the write index, and Publish
 * swaps the indices under the mutex and raises the updated flag. Init resets both copies and
 * clears the flag.
 */
#include "m1/fyrcore/doubleMap.hpp"

#include "m1/fyrcore/common.hpp"

#include "koprt/assert.hpp"
#include "kop/logger.hpp"

namespace m1::fyrcore {

DoubleMap::DoubleMap(const std::string& name) : m_name(name) { M1_LOG_ENTRY(GetLogger()); }

DoubleMap::~DoubleMap() { M1_LOG_ENTRY(GetLogger()); }

void DoubleMap::Init(const std::map<int, float>& map) {
    M1_LOG_ENTRY(GetLogger());
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_read_index = 0;
    m_write_index = 1;
    m_maps[0] = map;
    m_maps[1] = map;
    m_updated.store(false);
}

void DoubleMap::Set(const std::map<int, float>& map) {
    M1_LOG_ENTRY(GetLogger());
    if (!KOP_ASSERT(m_read_index != m_write_index)) return;
    m_maps[m_write_index] = map;
    Publish();
}

void DoubleMap::Set(const std::vector<float>& values) {
    M1_LOG_ENTRY(GetLogger());
    if (!KOP_ASSERT(m_read_index != m_write_index)) return;
    std::map<int, float>& spare = m_maps[m_write_index];
    // Only keys 0..n-1 are written. A 3-element vector over a spare copy with keys 0..4 leaves
    // keys 3 and 4 as they were.
    for (std::size_t i = 0; i < values.size(); ++i) spare[static_cast<int>(i)] = values[i];
    Publish();
}

void DoubleMap::Publish() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::swap(m_read_index, m_write_index);
    m_updated.store(true);
}

}  // namespace m1::fyrcore
