#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace m1::fyrcore {

// A float vector with a timestamp and a new-data flag, written once per cycle
// by one thread and read once per cycle by another that never waits: when the
// writer holds the lock, the reader keeps its previous copy for that cycle.
class LazyBuffer {
public:
    LazyBuffer(const std::string& name, int size);
    virtual ~LazyBuffer();
    LazyBuffer(const LazyBuffer&) = delete;
    LazyBuffer& operator=(const LazyBuffer&) = delete;

    // Zeroes the values and the timestamp; the new-data flag keeps its value.
    void Init(int size);

    // Writer protocol: waits for the lock. A vector of another length than
    // Size() is refused, so that the reader's copy never changes length.
    void Write(const std::vector<float>& values, double timestamp);
    // Reader protocol: false, with new_data false and `out` untouched, when
    // the writer holds the lock; the flag is never cleared here.
    bool TryRead(std::vector<float>& out, bool& new_data);

    // Direct access for readers and writers that follow the protocols above.
    std::mutex& Mutex() { return m_mutex; }
    const std::vector<float>& Values() const { return m_values; }
    double Timestamp() const { return m_timestamp; }
    int Size() const { return m_size; }
    bool NewData() const { return m_new_data.load(); }
    void ClearNewData() { m_new_data.store(false); }

private:
    std::string m_name;
    int m_size = 0;
    std::mutex m_mutex;
    std::vector<float> m_values;
    double m_timestamp = 0.0;
    std::atomic<bool> m_new_data{false};
};

}  // namespace m1::fyrcore
