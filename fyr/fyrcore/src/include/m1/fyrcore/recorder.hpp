#pragma once

#include "m1/fyrcore/callTracker.hpp"

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace m1::fyrcore {

class Recorder;

// Saves the recorders side by side as one matrix `name` with their common
// timestamps, recorder 0's columns first: the rows that every recorder holds,
// oldest first. Nothing is written when a recorder holds no row.
void SaveCombinedRecorders(const std::string& file, const std::string& name, const std::vector<Recorder>& recorders);

// One file of a joint save: the recorders' rows side by side as matrix `name`.
struct RecorderFile {
    std::string file;
    std::string name;
    std::vector<const Recorder*> recorders;
    // Saved as SaveCombinedRecorders saves: each recorder's state logged, one
    // without rows named by its position; otherwise as Recorder::Save.
    bool combined = false;
};

// Saves recorders filled in the same cycles as several files that cover the
// same samples: every recorder is held still while the rows are copied, and
// the files keep only the time span that all of them hold. A file whose
// recorders hold no row is skipped. The number of files written.
int SaveRecorderFiles(const std::vector<RecorderFile>& files);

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

    // Writes the recorded rows with their timestamps as a binary-table file:
    // rows 0..index, or after a wrap the whole ring, oldest first. Nothing
    // is written when there is no row.
    void Save(const std::string& file) const;

private:
    friend int SaveRecorderFiles(const std::vector<RecorderFile>& files);
    class Pin;
    struct FileCopy;

    void CopyState(const Recorder& other);
    // Copies the rows of every file under one set of pins; the text of the
    // disagreement when two recorders of a file differ in a time stamp.
    static std::string CopyFiles(const std::vector<RecorderFile>& files, std::vector<FileCopy>& copies);

    // Rows a save kept AddSample off, in the order they came; written by the
    // adding thread once no save reads, or by the next pin up to the sample
    // it pinned.
    void HoldRow(int row, std::int64_t number, double timestamp, const float* sample);
    void WriteHeldRows(int limit, std::int64_t last_number = INT64_MAX) const;

    // Values of m_write_limit: rows up to the limit must not be written, but
    // are held with the index moved on; kAllRows: nothing is added at all.
    static constexpr int NO_ROWS = -2;
    static constexpr int HOLD_ALL = INT_MAX - 1;
    static constexpr int ALL_ROWS = INT_MAX;

    std::string m_name;
    std::atomic<int> m_decimation{0};
    std::atomic<int> m_decimation_counter{0};
    // Mutable: a save, const, first writes the rows held back by the save before.
    mutable std::vector<double> m_timestamps;
    mutable std::vector<float> m_samples;
    int m_capacity = 0;
    int m_sample_size = 0;
    std::atomic<int> m_index{-1};
    // Kept rows are numbered from 0 since the last Start, ResetIndex or
    // Init: row r of lap l (wraps so far) holds number l * capacity + r. The
    // number of the newest row is stored once that row is in the table or
    // held, so that a save knows which rows the table holds from one value.
    std::atomic<std::int64_t> m_laps{0};
    std::atomic<std::int64_t> m_last_number{-1};
    // Timestamp of the newest kept row, wherever that row is: in the table
    // or held aside by a save.
    std::atomic<double> m_last_timestamp{0.0};
    std::atomic<bool> m_loopback{false};
    std::atomic<bool> m_recording{false};

    // A ring that the adding thread fills and that whoever alone may write
    // the table empties: that thread while no save reads, or a pin. A row
    // that finds the ring full keeps its old content.
    static constexpr unsigned HELD_ROWS = 256;
    std::vector<int> m_held_rows;
    std::vector<std::int64_t> m_held_numbers;
    std::vector<double> m_held_timestamps;
    std::vector<float> m_held_samples;
    mutable std::atomic<unsigned> m_held_head{0};
    std::atomic<unsigned> m_held_tail{0};

    // Serialises Init, the saves and copies of this recorder.
    mutable std::mutex m_table_mutex;
    mutable std::atomic<int> m_write_limit{NO_ROWS};
    mutable CallTracker m_add_calls;
};

}  // namespace m1::fyrcore
