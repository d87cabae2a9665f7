#include "m1/fyrcore/recorder.hpp"

#include "m1/fyrcore/common.hpp"
#include "m1/fyrcore/largeBuffer.hpp"
#include "m1/fyrcore/utils.hpp"

#include "kop/assert.hpp"
#include "kop/exceptionBuilder.hpp"
#include "kop/logger.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace m1::fyrcore {

// Holds a recorder's table mutex and keeps its adding thread off the rows:
// off all of them (Rows::kAll), or off rows 0..index as the pin found it
// (Rows::kUpToIndex), until destroyed. A pin that could not take the mutex
// without waiting (wait = false) holds nothing.
class Recorder::Pin {
public:
    enum class Rows { kAll, kUpToIndex };

    Pin(const Recorder& recorder, Rows rows, bool wait = true)
        : m_recorder(recorder), m_lock(recorder.m_table_mutex, std::defer_lock) {
        if (wait) {
            m_lock.lock();
        } else if (!m_lock.try_lock()) {
            return;
        }
        // A save keeps the adding thread off the table without stopping the
        // index: every row is held until the limit is known. Once the call
        // that reached the index read here has left, the rows held so far
        // cover it and go into the table before the copy.
        m_recorder.m_write_limit.store(rows == Rows::kAll ? kAllRows : kHoldAll);
        m_recorder.m_add_calls.WaitForCurrent();
        m_index = m_recorder.m_index.load();
        m_recorder.m_add_calls.WaitForCurrent();
        m_recorder.WriteHeldRows(kNoRows);
        if (rows == Rows::kUpToIndex) m_recorder.m_write_limit.store(m_index);
    }
    ~Pin() {
        if (m_lock.owns_lock()) m_recorder.m_write_limit.store(kNoRows);
    }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

    bool Held() const { return m_lock.owns_lock(); }
    int Index() const { return m_index; }

private:
    const Recorder& m_recorder;
    std::unique_lock<std::mutex> m_lock;
    int m_index = -1;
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
    const Pin pin(other, Pin::Rows::kAll);
    CopyState(other);
}

Recorder& Recorder::operator=(const Recorder& other) {
    M1_LOG_ENTRY(GetLogger());
    if (this == &other) return *this;
    // Pinned in address order, so that two opposite assignments cannot deadlock.
    const bool this_first = std::less<const Recorder*>()(this, &other);
    Pin first(this_first ? *this : other, Pin::Rows::kAll);
    Pin second(this_first ? other : *this, Pin::Rows::kAll);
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
    // The pins emptied both rings.
    m_held_rows = other.m_held_rows;
    m_held_timestamps = other.m_held_timestamps;
    m_held_samples = other.m_held_samples;
    m_loopback.store(other.m_loopback.load());
    m_recording.store(other.m_recording.load());
}

void Recorder::Init(int capacity, int sample_size) {
    M1_LOG_ENTRY(GetLogger());
    Pin pin(*this, Pin::Rows::kAll);
    m_decimation_counter.store(0);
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
    const int held = std::min(capacity, static_cast<int>(kHeldRows));
    m_held_rows.assign(static_cast<std::size_t>(held), 0);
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
    // Stop may come from a loop thread: never wait for a save to read the
    // timestamp of the last row; the line then goes without it.
    const Pin pin(*this, Pin::Rows::kAll, false);
    const int index = pin.Held() ? pin.Index() : m_index.load();
    std::ostringstream stamp;
    if (pin.Held() && index >= 0 && index < static_cast<int>(m_timestamps.size())) {
        stamp << m_timestamps[static_cast<std::size_t>(index)] << "s";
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
    if (limit == kAllRows) return;
    const int capacity = m_capacity;
    const int sample_size = m_sample_size;
    if (capacity < 1 || sample_size < 1) return;
    if (limit != kHoldAll) WriteHeldRows(limit);
    if (!KOP_ASSERT(sample != nullptr)) return;
    int index = m_index.load();
    if (!KOP_ASSERT(index >= -1 && index < capacity)) return;
    if (index + 1 == capacity) {
        if (!m_loopback.load()) {
            m_recording.store(false);
            return;
        }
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
    if (row <= limit || m_held_head.load() != m_held_tail.load()) {
        HoldRow(row, timestamp, sample);
        return;
    }
    m_timestamps[static_cast<std::size_t>(row)] = timestamp;
    std::memcpy(&m_samples[static_cast<std::size_t>(row) * static_cast<std::size_t>(sample_size)], sample,
                static_cast<std::size_t>(sample_size) * sizeof(float));
}

void Recorder::HoldRow(int row, double timestamp, const float* sample) {
    const unsigned tail = m_held_tail.load();
    const auto slots = static_cast<unsigned>(m_held_rows.size());
    if (tail - m_held_head.load() >= slots) return;
    const std::size_t at = tail % slots;
    const auto size = static_cast<std::size_t>(m_sample_size);
    m_held_rows[at] = row;
    m_held_timestamps[at] = timestamp;
    std::memcpy(&m_held_samples[at * size], sample, size * sizeof(float));
    m_held_tail.store(tail + 1);
}

// In the order held, up to the first row at or below `limit`: a row held
// twice (across a wrap) ends with the later sample.
void Recorder::WriteHeldRows(int limit) const {
    const unsigned tail = m_held_tail.load();
    const auto slots = static_cast<unsigned>(m_held_rows.size());
    const auto size = static_cast<std::size_t>(m_sample_size);
    unsigned head = m_held_head.load();
    for (; head != tail; ++head) {
        const std::size_t at = head % slots;
        if (m_held_rows[at] <= limit) break;
        const auto row = static_cast<std::size_t>(m_held_rows[at]);
        m_timestamps[row] = m_held_timestamps[at];
        std::memcpy(&m_samples[row * size], &m_held_samples[at * size], size * sizeof(float));
    }
    m_held_head.store(head);
}

void Recorder::ResetIndex() {
    M1_LOG_ENTRY(GetLogger());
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
    // The rows are copied under the pin and written after it, so that
    // recording goes on during the write.
    std::vector<float> samples;
    std::vector<double> timestamps;
    int index = -1;
    {
        const Pin pin(*this, Pin::Rows::kUpToIndex);
        index = pin.Index();
        if (index >= 0) {
            const std::size_t rows = static_cast<std::size_t>(index) + 1;
            timestamps.assign(m_timestamps.begin(), m_timestamps.begin() + static_cast<std::ptrdiff_t>(rows));
            samples.assign(m_samples.begin(),
                           m_samples.begin() + static_cast<std::ptrdiff_t>(rows * static_cast<std::size_t>(m_sample_size)));
        }
    }
    if (index < 0) {
        LOG4CPLUS_DEBUG(GetLogger(), "Recorder " << m_name << " has no samples to save.");
        return;
    }
    LOG4CPLUS_DEBUG(GetLogger(), "Saving " << m_name << " recorded samples from 0 to " << index);
    SaveMatrixWithTimestamps<float>(file, m_name, index + 1, static_cast<int>(samples.size() / timestamps.size()),
                                    samples, timestamps, true, FileFormat::FITS_BINTABLE);
}

namespace {

// How often a combined save copies again when the recorders disagree: a
// wrap between pinning the first and the last of them gives rows of two
// laps; the next copy finds them on one lap again.
constexpr int kCombinedCopies = 3;

}  // namespace

std::string Recorder::CopyCombinedRows(const std::vector<Recorder>& recorders, std::vector<float>& table,
                             std::vector<double>& timestamps, int& rows, int& columns) {
    // Every recorder stays pinned until its rows are copied; the file is
    // written afterwards, so that recording goes on during the write.
    std::vector<std::unique_ptr<Pin>> pins;
    pins.reserve(recorders.size());
    int least_index = INT_MAX;
    columns = 0;
    rows = 0;
    for (std::size_t k = 0; k < recorders.size(); ++k) {
        const Recorder& recorder = recorders[k];
        pins.push_back(std::make_unique<Pin>(recorder, Pin::Rows::kUpToIndex));
        const int index = pins.back()->Index();
        LOG4CPLUS_DEBUG(GetLogger(), "Recorder " << recorder.m_name << ", index = " << index << ", sample_size = "
                                                 << recorder.m_sample_size << ", num_samples = "
                                                 << recorder.m_capacity);
        if (index < 0) {
            LOG4CPLUS_WARN(GetLogger(), "Recorder " << k << " was not started.");
            return {};
        }
        least_index = std::min(least_index, index);
        columns += recorder.m_sample_size;
    }
    rows = least_index + 1;
    table.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), 0.0f);
    timestamps.assign(static_cast<std::size_t>(rows), 0.0);
    auto out = table.begin();
    for (int i = 0; i < rows; ++i) {
        const double t0 = recorders[0].m_timestamps[static_cast<std::size_t>(i)];
        for (std::size_t k = 1; k < recorders.size(); ++k) {
            const double tk = recorders[k].m_timestamps[static_cast<std::size_t>(i)];
            if (tk != t0) {
                return "Recorders 0 and " + std::to_string(k) + " have different SYNC timestamp for sample " +
                       std::to_string(i) + ": " + Fixed(t0) + " != " + Fixed(tk);
            }
        }
        timestamps[static_cast<std::size_t>(i)] = t0;
        for (const Recorder& recorder : recorders) {
            const auto row = recorder.m_samples.begin() + static_cast<std::ptrdiff_t>(i) * recorder.m_sample_size;
            out = std::copy(row, row + recorder.m_sample_size, out);
        }
    }
    return {};
}

void SaveCombinedRecorders(const std::string& file, const std::string& name, const std::vector<Recorder>& recorders) {
    M1_LOG_ENTRY(GetLogger());
    if (recorders.empty()) {
        LOG4CPLUS_WARN(GetLogger(), "No recorders to combine into " << name << ".");
        return;
    }
    std::vector<float> table;
    std::vector<double> timestamps;
    int rows = 0;
    int columns = 0;
    std::string disagreement;
    for (int copy = 0; copy < kCombinedCopies; ++copy) {
        disagreement = Recorder::CopyCombinedRows(recorders, table, timestamps, rows, columns);
        if (disagreement.empty()) break;
    }
    if (!disagreement.empty()) {
        LOG4CPLUS_ERROR(GetLogger(), disagreement);
        KOP_THROW(disagreement);
    }
    if (rows == 0) return;
    SaveMatrixWithTimestamps<float>(file, name, rows, columns, table, timestamps, true, FileFormat::FITS_BINTABLE);
}

}  // namespace m1::fyrcore
