#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace m1::fyrcore {

// A map from mode index to value handed from one writer thread to readers,
// double-buffered like DoubleBuffer.
class DoubleMap {
public:
    explicit DoubleMap(const std::string& name);
    virtual ~DoubleMap();
    DoubleMap(const DoubleMap&) = delete;
    DoubleMap& operator=(const DoubleMap&) = delete;

    void Init(const std::map<int, float>& map);
    // Publishes exactly `map`.
    void Set(const std::map<int, float>& map);
    // Publishes key i := values[i] over the spare map, which is the map
    // published two Sets ago: its higher keys stay.
    void Set(const std::vector<float>& values);

    // Reader protocol: hold Mutex() while using ReadSide().
    std::mutex& Mutex() { return m_mutex; }
    const std::map<int, float>& ReadSide() const { return m_maps[m_read_index]; }
    int ReadIndex() const { return m_read_index; }
    bool Updated() const { return m_updated.load(); }
    void ClearUpdated() { m_updated.store(false); }

    // modes[mode] := value for every published entry whose mode lies inside
    // `modes`; returns the updated flag, which stays set.
    bool MergeInto(std::vector<float>& modes) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& [mode, value] : m_maps[m_read_index]) {
                if (mode >= 0 && static_cast<std::size_t>(mode) < modes.size()) {
                    modes[static_cast<std::size_t>(mode)] = value;
                }
            }
        }
        return m_updated.load();
    }

private:
    void Publish();

    std::string m_name;
    int m_read_index = 0;
    int m_write_index = 1;
    std::mutex m_mutex;
    std::map<int, float> m_maps[2];
    std::atomic<bool> m_updated{false};
};

}  // namespace m1::fyrcore
