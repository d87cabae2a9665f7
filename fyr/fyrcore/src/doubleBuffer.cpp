/*
 * Keeps two equal-sized copies of a float vector. A writer fills the copy at the write index, then
 * swaps the indices under the mutex. Readers add from the read copy under the same lock, so they
 * never see a half-written sample. Init, Load and Reset overwrite both copies at once. Set and
 * Load raise the updated flag, and Init clears it.
 */
#include "m1/fyrcore/doubleBuffer.hpp"

#include "m1/fyrcore/common.hpp"
#include "m1/fyrcore/utils.hpp"

#include "koprt/assert.hpp"
#include "kop/logger.hpp"

namespace m1::fyrcore {

DoubleBuffer::DoubleBuffer(const std::string& name, int size) : m_name(name) {
    M1_LOG_ENTRY(GetLogger());
    Init(size);
}

DoubleBuffer::~DoubleBuffer() { M1_LOG_ENTRY(GetLogger()); }

void DoubleBuffer::Init(int size) {
    M1_LOG_ENTRY(GetLogger());
    // A negative size fails the assertion and leaves the buffer unchanged.
    if (!KOP_ASSERT(size >= 0)) return;
    Reset(std::vector<float>(static_cast<std::size_t>(size), 0.0f), false);
}

void DoubleBuffer::Init(const std::vector<float>& values) {
    M1_LOG_ENTRY(GetLogger());
    Reset(values, false);
}

// Init normally runs before the threads start; the lock keeps a late one from
// resizing the read copy under a reader.
void DoubleBuffer::Reset(const std::vector<float>& values, bool updated) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_size = static_cast<int>(values.size());
    m_read_index = 0;
    m_write_index = 1;
    m_buffer[0] = values;
    m_buffer[1] = values;
    m_updated.store(updated);
}

void DoubleBuffer::Set(const std::vector<float>& values) {
    M1_LOG_ENTRY(GetLogger());
    if (!KOP_ASSERT(m_read_index != m_write_index)) return;
    if (!KOP_ASSERT(values.size() == static_cast<std::size_t>(m_size))) return;
    // The copy runs without the lock because readers use only the read side, and the swap below
    // turns this side into the read side.
    std::copy(values.begin(), values.end(), m_buffer[m_write_index].begin());
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::swap(m_read_index, m_write_index);
    m_updated.store(true);
}

// Vectorised although the build's -O2 would not: a reader adds a full sample
// every cycle under the lock.
__attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic"))) void DoubleBuffer::AddTo(
    std::vector<float>& out) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::vector<float>& side = m_buffer[m_read_index];
    // The shorter length bounds the sum: a 10-element output against a 12-element buffer adds only
    // the first 10 values.
    const std::size_t n = std::min(out.size(), side.size());
    float* to = out.data();
    const float* from = side.data();
    for (std::size_t i = 0; i < n; ++i) to[i] += from[i];
}

void DoubleBuffer::Load(const std::string& file) {
    M1_LOG_ENTRY(GetLogger());
    std::vector<float> values;
    int rows = 1;
    int cols = m_size;
    LoadMatrix<float>(file, m_name, rows, cols, values, FileFormat::FITS_BINTABLE);
    // An empty file name loads nothing: the copies keep what they hold.
    if (values.size() != static_cast<std::size_t>(m_size)) return;
    // Only a sample of the expected size gets this far, and it must hold finite values before it
    // replaces both copies.
    RequireFinite(values, m_name + " (" + file + ")");
    Reset(values, true);
}

void DoubleBuffer::Save(const std::string& file) {
    M1_LOG_ENTRY(GetLogger());
    // Checked before CopyTo, so an empty buffer logs a warning rather than the debug message
    // below.
    if (m_size < 1) {
        LOG4CPLUS_WARN(GetLogger(), "DoubleBuffer " << m_name << " is empty, nothing to save.");
        return;
    }
    std::vector<float> copy;
    CopyTo(copy);
    if (copy.empty()) {
        LOG4CPLUS_DEBUG(GetLogger(), "DoubleBuffer " << m_name << " is empty, nothing to write to " << file);
        return;
    }
    SaveMatrix<float>(file, m_name, 1, m_size, copy, true, FileFormat::FITS_BINTABLE);
    LOG4CPLUS_DEBUG(GetLogger(), "Saved " << m_name << " to file " << file << " with " << m_size << " elements.");
}

}  // namespace m1::fyrcore
