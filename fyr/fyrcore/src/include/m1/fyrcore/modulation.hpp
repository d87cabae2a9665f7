#pragma once

#include "m1/fyrcore/callTracker.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace m1::fyrcore {

// A table of rows that a control loop plays back one row per call, adding it
// to one of its vectors; the idle row of default values while not playing.
// The command side (Set, Load, Save, Start, Stop) may run on any thread; one
// loop thread calls GetNextSample.
class Modulation {
public:
    Modulation(const std::string& name, int sample_size, float default_value);
    virtual ~Modulation();
    Modulation(const Modulation&) = delete;
    Modulation& operator=(const Modulation&) = delete;

    void Set(const std::vector<float>& values);
    void Load(const std::string& file);
    // Load in two steps, for a caller that checks the table before it is
    // used: the table in `file` (its rows in `rows`; -1 and no values for an
    // empty name), and that table taken as loaded from `file`.
    std::vector<float> ReadTable(const std::string& file, int& rows) const;
    void SetLoaded(const std::string& file, const std::vector<float>& table, int rows);
    void Save(const std::string& file) const;
    void Start(bool loopback, int decimation);
    void Stop();

    // Sample size readable floats, valid until the next call from the loop:
    // a table replaced after Stop is kept alive while the loop may still hold
    // one of its rows. sample_no is the 1-based row number, untouched when idle.
    const float* GetNextSample(int& sample_no);

    const std::string& GetName() const { return m_name; }
    int GetNumSamples() const { return m_num_samples; }
    int GetSampleSize() const { return m_sample_size; }
    // The table; the command side, which alone changes it, reads it.
    const std::vector<float>& GetSamples() const { return m_samples; }
    bool IsPlaying() const { return m_playing.load(); }

private:
    const float* NextRow(int& sample_no);
    void ReplaceTable(std::vector<float>&& table);
    void TakeLoaded(const std::string& file, std::vector<float>&& table, int rows);

    std::string m_name;
    std::string m_file_name;
    float m_default_value;
    std::atomic<int> m_decimation{0};
    std::atomic<int> m_decimation_counter{0};
    std::vector<float> m_samples;
    std::vector<float> m_idle;
    int m_num_samples = 0;
    int m_sample_size = 0;
    std::atomic<int> m_index{0};
    std::atomic<bool> m_loopback{false};
    std::atomic<bool> m_playing{false};

    // The previous table while the loop may still hold a row of it.
    std::vector<float> m_retired;
    std::atomic<const float*> m_handed{nullptr};
    CallTracker m_calls;
    mutable std::mutex m_command_mutex;
};

}  // namespace m1::fyrcore
