#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace m1::fyrcore {

// A float vector of fixed length handed from one writer thread to any number
// of readers. The writer fills the spare copy without the lock and only swaps
// the two copies under it; readers hold the lock while they use the read copy.
class DoubleBuffer {
public:
    DoubleBuffer(const std::string& name, int size);
    virtual ~DoubleBuffer();
    DoubleBuffer(const DoubleBuffer&) = delete;
    DoubleBuffer& operator=(const DoubleBuffer&) = delete;

    void Init(int size);
    void Init(const std::vector<float>& values);
    // One writer thread. A vector of another length publishes nothing.
    void Set(const std::vector<float>& values);
    // Replaces both copies from a 1 x size binary-table file; unchanged on failure.
    void Load(const std::string& file);
    void Save(const std::string& file);

    // Reader protocol, for readers that need more than the two helpers below:
    // hold Mutex() while using ReadSide(), and nothing else of the buffer.
    std::mutex& Mutex() { return m_mutex; }
    const std::vector<float>& ReadSide() const { return m_buffer[m_read_index]; }
    int Size() const { return m_size; }
    int ReadIndex() const { return m_read_index; }
    bool Updated() const { return m_updated.load(); }

    // out := the read copy; allocates nothing when out already has the capacity.
    void CopyTo(std::vector<float>& out) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const std::vector<float>& side = m_buffer[m_read_index];
        out.assign(side.begin(), side.end());
    }
    // out[i] += read copy[i] over the shorter of the two.
    void AddTo(std::vector<float>& out);

private:
    // Both copies := values, read index 0, under the lock.
    void Reset(const std::vector<float>& values, bool updated);

    std::string m_name;
    int m_size = 0;
    int m_read_index = 0;
    int m_write_index = 1;
    std::mutex m_mutex;
    std::vector<float> m_buffer[2];
    std::atomic<bool> m_updated{false};
};

}  // namespace m1::fyrcore
