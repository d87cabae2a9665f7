#pragma once

#include "m1/fyrcore/callTracker.hpp"

#include <atomic>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

namespace m1::fyrcore {

class Recorder;

// Saves the recorders side by side as one matrix `name` with their common
// timestamps: rows 0 to the least index, recorder 0's columns first.
void SaveCombinedRecorders(const std::string& file, const std::string& name, const std::vector<Recorder>& recorders);

// A fixed-capacity table of time-stamped samples. One thread adds samples;
// other threads may start, stop and save it meanwhile. AddSample never waits:
// while a save copies rows 0..index, a sample that would overwrite one of
// them (after a wrap or a restart) is held aside and written once the save
// has its copy; the index moves on as if it had been written, so that
// recorders filled in the same cycles stay on the same row whichever of them
// a save held. While Init resizes the tables every sample is dropped.
class Recorder {
public:
    Recorder();
    explicit Recorder(const std::string& name);
    Recorder(const Recorder& other);
    Recorder& operator=(const Recorder& other);
    virtual ~Recorder();

    // Sizes and zeroes the tables; waits for a save of this recorder to end.
    void Init(int capacity, int sample_size);
    void Start(bool loopback, int decimation);
    void Stop();
    // Copies GetSampleSize() floats from `sample` when this call is kept.
    void AddSample(double timestamp, const float* sample);
    void ResetIndex();

    int GetIndex() const;
    // The whole tables; rows 0..GetIndex() are complete once recording stopped.
    const std::vector<double>& GetTimestamps() const;
    const std::vector<float>& GetSamples() const;
    int GetSampleSize() const;
    int GetNumSamples() const;

    // Writes rows 0..index with their timestamps as a binary-table file.
    void Save(const std::string& file) const;

private:
    friend void SaveCombinedRecorders(const std::string&, const std::string&, const std::vector<Recorder>&);
    class Pin;

    void CopyState(const Recorder& other);
    // Copies rows 0 to the least index of every recorder side by side; the
    // text of the disagreement when two recorders' time stamps differ.
    static std::string CopyCombinedRows(const std::vector<Recorder>& recorders, std::vector<float>& table,
                                        std::vector<double>& timestamps, int& rows, int& columns);

    // Rows a save kept AddSample off, in the order they came; written by the
    // adding thread once no save reads, or by the next pin.
    void HoldRow(int row, double timestamp, const float* sample);
    void WriteHeldRows(int limit) const;

    // Values of m_write_limit: rows up to the limit must not be written, but
    // are held with the index moved on; kAllRows: nothing is added at all.
    static constexpr int kNoRows = -2;
    static constexpr int kHoldAll = INT_MAX - 1;
    static constexpr int kAllRows = INT_MAX;

    std::string m_name;
    std::atomic<int> m_decimation{0};
    std::atomic<int> m_decimation_counter{0};
    // Mutable: a save, const, first writes the rows held back by the save before.
    mutable std::vector<double> m_timestamps;
    mutable std::vector<float> m_samples;
    int m_capacity = 0;
    int m_sample_size = 0;
    std::atomic<int> m_index{-1};
    std::atomic<bool> m_loopback{false};
    std::atomic<bool> m_recording{false};

    // A ring that the adding thread fills and that whoever alone may write
    // the table empties: that thread while no save reads, or a pin. A row
    // that finds the ring full keeps its old content.
    static constexpr unsigned kHeldRows = 256;
    std::vector<int> m_held_rows;
    std::vector<double> m_held_timestamps;
    std::vector<float> m_held_samples;
    mutable std::atomic<unsigned> m_held_head{0};
    std::atomic<unsigned> m_held_tail{0};

    // Serialises Init, the saves and copies of this recorder.
    mutable std::mutex m_table_mutex;
    mutable std::atomic<int> m_write_limit{kNoRows};
    mutable CallTracker m_add_calls;
};

}  // namespace m1::fyrcore
