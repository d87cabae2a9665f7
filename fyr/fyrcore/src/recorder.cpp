#include "m1/fyrcore/recorder.hpp"

#include "m1/fyrcore/common.hpp"
#include "m1/fyrcore/largeBuffer.hpp"
#include "m1/fyrcore/utils.hpp"

#include "koprt/assert.hpp"
#include "tavbase/exceptionBuilder.hpp"
#include "kop/logger.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace m1::fyrcore {

// Holds a recorder's table mutex and keeps its adding thread off the rows:
// off all of them (Rows::kAll), or off the rows recorded when the pin was
// taken (Rows::kRecorded: rows 0..index, every row once the ring wrapped),
// until destroyed.
class Recorder::Pin {
public:
    enum class Rows { ALL, RECORDED };

    Pin(const Recorder& recorder, Rows rows) : m_recorder(recorder), m_lock(recorder.m_table_mutex) {
        // A save keeps the adding thread off the table without stopping the
        // index: every row is held until the limit is known. Once the call
        // that reached the index read here has left, the rows held so far
        // up to it go into the table before the copy; later ones stay held.
        m_recorder.m_write_limit.store(rows == Rows::ALL ? ALL_ROWS : HOLD_ALL);
        m_recorder.m_add_calls.WaitForCurrent();
        m_index = m_recorder.m_index.load();
        m_last = m_recorder.m_last_number.load();
        m_recorder.m_add_calls.WaitForCurrent();
        m_recorder.WriteHeldRows(NO_ROWS, m_last);
        // Past a wrap every row is recorded: all of them stay held.
        if (rows == Rows::RECORDED && m_last < m_recorder.m_capacity) {
            m_recorder.m_write_limit.store(static_cast<int>(m_last));
        }
    }
    ~Pin() { m_recorder.m_write_limit.store(NO_ROWS); }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

    int Index() const { return m_index; }
    // Numbers of the oldest and the newest row in the table (kept rows
    // counted from the Start, the first 0); First() > Last() when there is none.
    std::int64_t Last() const { return m_last; }
    std::int64_t First() const { return std::max<std::int64_t>(0, m_last - m_recorder.m_capacity + 1); }

private:
    const Recorder& m_recorder;
    std::lock_guard<std::mutex> m_lock;
    int m_index = -1;
    std::int64_t m_last = -1;
};

// The rows of one file of a joint save, copied under the pins.
struct Recorder::FileCopy {
    const RecorderFile* file = nullptr;
    std::int64_t first = 0;  // row numbers of the recorders, see Pin
    std::int64_t last = -1;
    std::vector<float> table;
    std::vector<double> timestamps;
    int columns = 0;
    int Rows() const { return static_cast<int>(timestamps.size()); }
};

namespace {

// printf's "%f": fixed notation with six decimals, however long.
std::string Fixed(double value) {
    const int length = std::snprintf(nullptr, 0, "%f", value);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%f", value);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

Recorder::Recorder() : Recorder(std::string()) {}

Recorder::Recorder(const std::string& name) : m_name(name) { M1_LOG_ENTRY(GetLogger()); }

Recorder::Recorder(const Recorder& other) : m_name(other.m_name) {
    M1_LOG_ENTRY(GetLogger());
    const Pin pin(other, Pin::Rows::ALL);
    CopyState(other);
}

Recorder& Recorder::operator=(const Recorder& other) {
    M1_LOG_ENTRY(GetLogger());
    if (this == &other) return *this;
    // Pinned in address order, so that two opposite assignments cannot deadlock.
    const bool this_first = std::less<const Recorder*>()(this, &other);
    Pin first(this_first ? *this : other, Pin::Rows::ALL);
    Pin second(this_first ? other : *this, Pin::Rows::ALL);
    m_name = other.m_name;
    CopyState(other);
    return *this;
}

Recorder::~Recorder() { M1_LOG_ENTRY(GetLogger()); }

// Both recorders pinned by the caller.
void Recorder::CopyState(const Recorder& other) {
    m_decimation.store(other.m_decimation.load());
    m_decimation_counter.store(other.m_decimation_counter.load());
    m_timestamps = other.m_timestamps;
    m_samples = other.m_samples;
    m_capacity = other.m_capacity;
    m_sample_size = other.m_sample_size;
    m_index.store(other.m_index.load());
    m_laps.store(other.m_laps.load());
    m_last_number.store(other.m_last_number.load());
    m_last_timestamp.store(other.m_last_timestamp.load());
    // The pins emptied both rings.
    m_held_rows = other.m_held_rows;
    m_held_numbers = other.m_held_numbers;
    m_held_timestamps = other.m_held_timestamps;
    m_held_samples = other.m_held_samples;
    m_loopback.store(other.m_loopback.load());
    m_recording.store(other.m_recording.load());
}

void Recorder::Init(int capacity, int sample_size) {
    M1_LOG_ENTRY(GetLogger());
    Pin pin(*this, Pin::Rows::ALL);
    m_decimation_counter.store(0);
    m_laps.store(0);
    m_last_number.store(-1);
    m_index.store(-1);
    m_held_head.store(m_held_tail.load());  // held rows belong to the old tables
    if (capacity < 1 || sample_size < 1) {
        // Nothing may be added to tables that no longer exist.
        m_capacity = 0;
        m_sample_size = 0;
        std::vector<double>().swap(m_timestamps);
        std::vector<float>().swap(m_samples);
        KOP_THROW("Recorder " + m_name + " initialized with invalid capacity " + std::to_string(capacity) +
                  " and/or sample size" + std::to_string(sample_size));
    }
    m_timestamps.assign(static_cast<std::size_t>(capacity), 0.0);
    // Every page touched now: a sample recorded in a cycle must not fault.
    AssignLarge(m_samples, static_cast<std::size_t>(capacity) * static_cast<std::size_t>(sample_size), 0.0f);
    const int held = std::min(capacity, static_cast<int>(HELD_ROWS));
    m_held_rows.assign(static_cast<std::size_t>(held), 0);
    m_held_numbers.assign(static_cast<std::size_t>(held), 0);
    m_held_timestamps.assign(static_cast<std::size_t>(held), 0.0);
    m_held_samples.assign(static_cast<std::size_t>(held) * static_cast<std::size_t>(sample_size), 0.0f);
    m_capacity = capacity;
    m_sample_size = sample_size;
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized recorded " << m_name << " for " << capacity << " samples of size "
                                                         << sample_size << " (loopback = " << m_loopback.load()
                                                         << ", decimation = " << m_decimation.load() << ").");
}

void Recorder::Start(bool loopback, int decimation) {
    M1_LOG_ENTRY(GetLogger());
    m_recording.exchange(false);
    m_loopback.exchange(loopback);
    m_decimation.exchange(decimation);
    ResetIndex();
    LOG4CPLUS_DEBUG(GetLogger(), "Started recorder " << m_name << " (loopback " << loopback << ", decimation "
                                                     << decimation << ").");
    m_recording.exchange(true);
}

void Recorder::Stop() {
    M1_LOG_ENTRY(GetLogger());
    if (!m_recording.exchange(false)) return;
    if (!GetLogger().isEnabledFor(log4cplus::DEBUG_LOG_LEVEL)) return;
    // A call that saw the recording on may still keep a row: the line shows
    // the index once that call has left. The row's timestamp comes from
    // where AddSample keeps the newest one, not from the table, so that Stop
    // never waits for a save (it may come from a loop thread): a save may
    // hold that row aside, or write rows held before into the table.
    m_add_calls.WaitForCurrent();
    const int index = m_index.load();
    std::ostringstream stamp;
    if (index >= 0) {
        stamp << m_last_timestamp.load() << "s";
    } else {
        stamp << "none";
    }
    LOG4CPLUS_DEBUG(GetLogger(), "Stopped recorder " << m_name << " at sample " << index << " timestamp "
                                                     << stamp.str() << " (loopback " << m_loopback.load() << ").");
}

void Recorder::AddSample(double timestamp, const float* sample) {
    M1_LOG_ENTRY(GetLogger());
    const CallTracker::Scope call(m_add_calls);
    if (!m_recording.load()) return;
    const int limit = m_write_limit.load();
    if (limit == ALL_ROWS) return;
    const int capacity = m_capacity;
    const int sample_size = m_sample_size;
    if (capacity < 1 || sample_size < 1) return;
    if (limit != HOLD_ALL) WriteHeldRows(limit);
    if (!KOP_ASSERT(sample != nullptr)) return;
    int index = m_index.load();
    if (!KOP_ASSERT(index >= -1 && index < capacity)) return;
    if (index + 1 == capacity) {
        if (!m_loopback.load()) {
            m_recording.store(false);
            return;
        }
        m_laps.fetch_add(1);
        m_index.store(-1);
        index = -1;
    }
    const int count = m_decimation_counter.fetch_add(1) + 1;
    const int decimation = m_decimation.load();
    if (decimation != 0 && count != decimation) return;
    m_decimation_counter.store(0);
    const int row = index + 1;
    // A Start from another thread since the load above owns the index now.
    if (!m_index.compare_exchange_strong(index, row)) return;
    // Behind a held row a row is held too, so that rows go in in order.
    const std::int64_t number = m_laps.load() * capacity + row;
    if (row <= limit || m_held_head.load() != m_held_tail.load()) {
        HoldRow(row, number, timestamp, sample);
    } else {
        m_timestamps[static_cast<std::size_t>(row)] = timestamp;
        std::memcpy(&m_samples[static_cast<std::size_t>(row) * static_cast<std::size_t>(sample_size)], sample,
                    static_cast<std::size_t>(sample_size) * sizeof(float));
    }
    m_last_timestamp.store(timestamp);
    m_last_number.store(number);
}

void Recorder::HoldRow(int row, std::int64_t number, double timestamp, const float* sample) {
    const unsigned tail = m_held_tail.load();
    const auto slots = static_cast<unsigned>(m_held_rows.size());
    if (tail - m_held_head.load() >= slots) return;
    const std::size_t at = tail % slots;
    const auto size = static_cast<std::size_t>(m_sample_size);
    m_held_rows[at] = row;
    m_held_numbers[at] = number;
    m_held_timestamps[at] = timestamp;
    std::memcpy(&m_held_samples[at * size], sample, size * sizeof(float));
    m_held_tail.store(tail + 1);
}

// In the order held, up to the first row at or below `limit` or numbered
// after `last_number`: a row held twice (across a wrap) ends with the later
// sample.
void Recorder::WriteHeldRows(int limit, std::int64_t last_number) const {
    const unsigned tail = m_held_tail.load();
    const auto slots = static_cast<unsigned>(m_held_rows.size());
    const auto size = static_cast<std::size_t>(m_sample_size);
    unsigned head = m_held_head.load();
    for (; head != tail; ++head) {
        const std::size_t at = head % slots;
        if (m_held_rows[at] <= limit || m_held_numbers[at] > last_number) break;
        const auto row = static_cast<std::size_t>(m_held_rows[at]);
        m_timestamps[row] = m_held_timestamps[at];
        std::memcpy(&m_samples[row * size], &m_held_samples[at * size], size * sizeof(float));
    }
    m_held_head.store(head);
}

void Recorder::ResetIndex() {
    M1_LOG_ENTRY(GetLogger());
    m_laps.store(0);
    m_last_number.store(-1);
    m_index.store(-1);
    m_decimation_counter.store(0);
}

int Recorder::GetIndex() const {
    M1_LOG_ENTRY(GetLogger());
    return m_index.load();
}

const std::vector<double>& Recorder::GetTimestamps() const {
    M1_LOG_ENTRY(GetLogger());
    return m_timestamps;
}

const std::vector<float>& Recorder::GetSamples() const {
    M1_LOG_ENTRY(GetLogger());
    return m_samples;
}

int Recorder::GetSampleSize() const {
    M1_LOG_ENTRY(GetLogger());
    return m_sample_size;
}

int Recorder::GetNumSamples() const {
    M1_LOG_ENTRY(GetLogger());
    return m_capacity;
}

void Recorder::Save(const std::string& file) const {
    M1_LOG_ENTRY(GetLogger());
    SaveRecorderFiles({RecorderFile{file, m_name, {this}}});
}

namespace {

// How often a joint save copies again when two recorders of a file disagree
// in a time stamp; a recorder restarted between two pins is the one cause
// that the next copy may no longer meet.
constexpr int COPIES = 3;

}  // namespace

std::string Recorder::CopyFiles(const std::vector<RecorderFile>& files, std::vector<FileCopy>& copies) {
    // Every recorder stays pinned until all rows are copied; the files are
    // written afterwards, so that recording goes on during the writes.
    std::vector<std::unique_ptr<Pin>> pins;
    copies.clear();
    for (const RecorderFile& file : files) {
        if (file.recorders.empty()) continue;
        FileCopy copy;
        copy.file = &file;
        copy.first = 0;
        copy.last = INT64_MAX;
        bool empty = false;
        for (std::size_t k = 0; k < file.recorders.size(); ++k) {
            const Recorder& recorder = *file.recorders[k];
            pins.push_back(std::make_unique<Pin>(recorder, Pin::Rows::RECORDED));
            const Pin& pin = *pins.back();
            if (file.combined) {
                LOG4CPLUS_DEBUG(GetLogger(), "Recorder " << recorder.m_name << ", index = " << pin.Index()
                                                         << ", sample_size = " << recorder.m_sample_size
                                                         << ", num_samples = " << recorder.m_capacity);
            }
            if (pin.Last() < pin.First()) {
                if (file.combined) {
                    LOG4CPLUS_WARN(GetLogger(), "Recorder " << k << " was not started.");
                } else {
                    LOG4CPLUS_DEBUG(GetLogger(), "Recorder " << recorder.m_name << " has no samples to save.");
                }
                empty = true;
                break;
            }
            copy.first = std::max(copy.first, pin.First());
            copy.last = std::min(copy.last, pin.Last());
            copy.columns += recorder.m_sample_size;
        }
        if (!empty && copy.first <= copy.last) copies.push_back(std::move(copy));
    }
    const auto stamp = [](const FileCopy& copy, std::int64_t number) {
        const Recorder& recorder = *copy.file->recorders.front();
        return recorder.m_timestamps[static_cast<std::size_t>(number % recorder.m_capacity)];
    };
    // Files of several recorders keep the span of time that all of them hold:
    // the loop went on adding while the pins were taken one after the other.
    if (copies.size() > 1) {
        double from = stamp(copies.front(), copies.front().first);
        double to = stamp(copies.front(), copies.front().last);
        for (const FileCopy& copy : copies) {
            from = std::max(from, stamp(copy, copy.first));
            to = std::min(to, stamp(copy, copy.last));
        }
        for (FileCopy& copy : copies) {
            while (copy.first <= copy.last && stamp(copy, copy.first) < from) ++copy.first;
            while (copy.first <= copy.last && stamp(copy, copy.last) > to) --copy.last;
        }
    }
    for (FileCopy& copy : copies) {
        if (copy.first > copy.last) continue;
        const auto rows = static_cast<std::size_t>(copy.last - copy.first + 1);
        copy.table.resize(rows * static_cast<std::size_t>(copy.columns));
        copy.timestamps.resize(rows);
        auto out = copy.table.begin();
        const std::vector<const Recorder*>& recorders = copy.file->recorders;
        for (std::size_t i = 0; i < rows; ++i) {
            const std::int64_t number = copy.first + static_cast<std::int64_t>(i);
            const double t0 = stamp(copy, number);
            for (std::size_t k = 1; k < recorders.size(); ++k) {
                const Recorder& recorder = *recorders[k];
                const double tk = recorder.m_timestamps[static_cast<std::size_t>(number % recorder.m_capacity)];
                if (tk != t0) {
                    return "Recorders 0 and " + std::to_string(k) + " have different SYNC timestamp for sample " +
                           std::to_string(i) + ": " + Fixed(t0) + " != " + Fixed(tk);
                }
            }
            copy.timestamps[i] = t0;
            for (const Recorder* recorder : recorders) {
                const auto size = static_cast<std::ptrdiff_t>(recorder->m_sample_size);
                const auto row = recorder->m_samples.begin() + (number % recorder->m_capacity) * size;
                out = std::copy(row, row + size, out);
            }
        }
    }
    return {};
}

int SaveRecorderFiles(const std::vector<RecorderFile>& files) {
    M1_LOG_ENTRY(GetLogger());
    std::vector<Recorder::FileCopy> copies;
    std::string disagreement;
    for (int copy = 0; copy < COPIES; ++copy) {
        disagreement = Recorder::CopyFiles(files, copies);
        if (disagreement.empty()) break;
    }
    if (!disagreement.empty()) {
        LOG4CPLUS_ERROR(GetLogger(), disagreement);
        KOP_THROW(disagreement);
    }
    int written = 0;
    for (const Recorder::FileCopy& copy : copies) {
        if (copy.Rows() == 0) continue;
        const RecorderFile& file = *copy.file;
        if (!file.combined) {
            LOG4CPLUS_DEBUG(GetLogger(), "Saving " << file.name << " recorded samples from " << copy.first << " to "
                                                   << copy.last);
        }
        SaveMatrixWithTimestamps<float>(file.file, file.name, copy.Rows(), copy.columns, copy.table, copy.timestamps,
                                        true, FileFormat::FITS_BINTABLE);
        ++written;
    }
    return written;
}

void SaveCombinedRecorders(const std::string& file, const std::string& name, const std::vector<Recorder>& recorders) {
    M1_LOG_ENTRY(GetLogger());
    if (recorders.empty()) {
        LOG4CPLUS_WARN(GetLogger(), "No recorders to combine into " << name << ".");
        return;
    }
    RecorderFile combined{file, name, {}, true};
    for (const Recorder& recorder : recorders) combined.recorders.push_back(&recorder);
    SaveRecorderFiles({combined});
}

}  // namespace m1::fyrcore
