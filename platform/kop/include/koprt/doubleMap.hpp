#pragma once

#include <map>
#include <mutex>
#include <string>

namespace kop {

// Hands entries from any number of writers to one reader. Writers fill one
// map under the mutex; the reader flips the write index under it and then
// empties the other map without holding it, so a writer never waits longer
// than one insertion or one flip.
template <class V, class K = std::string>
class DoubleMap {
public:
    DoubleMap() = default;
    virtual ~DoubleMap() = default;
    DoubleMap(const DoubleMap&) = delete;
    DoubleMap& operator=(const DoubleMap&) = delete;

    // Any thread: a later value of a key replaces the earlier one.
    void Set(const K& key, const V& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_maps[m_write][key] = value;
    }

    void Set(const std::map<K, V>& entries) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [key, value] : entries) m_maps[m_write][key] = value;
    }

    // The reader alone: every key written since its previous call, with its
    // latest value.
    std::map<K, V> Take() {
        const int filled = m_write;  // only this thread changes it
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_write = 1 - filled;
        }
        std::map<K, V> taken;
        taken.swap(m_maps[filled]);
        return taken;
    }

private:
    std::mutex m_mutex;
    std::map<K, V> m_maps[2];
    int m_write = 0;  // the map writers fill
};

}  // namespace kop
