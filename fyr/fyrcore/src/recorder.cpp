#include "m1/fyrcore/recorder.hpp"

#include "m1/fyrcore/common.hpp"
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
        m_recorder.m_write_limit.store(kAllRows);
        m_recorder.m_add_calls.WaitForCurrent();
        m_index = m_recorder.m_index.load();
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
    m_loopback.store(other.m_loopback.load());
    m_recording.store(other.m_recording.load());
}

void Recorder::Init(int capacity, int sample_size) {
    M1_LOG_ENTRY(GetLogger());
    Pin pin(*this, Pin::Rows::kAll);
    m_decimation_counter.store(0);
    m_index.store(-1);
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
    m_samples.assign(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(sample_size), 0.0f);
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
    if (row <= limit) return;
    // A Start from another thread since the load above owns the index now.
    if (!m_index.compare_exchange_strong(index, row)) return;
    m_timestamps[static_cast<std::size_t>(row)] = timestamp;
    std::memcpy(&m_samples[static_cast<std::size_t>(row) * static_cast<std::size_t>(sample_size)], sample,
                static_cast<std::size_t>(sample_size) * sizeof(float));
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
    const Pin pin(*this, Pin::Rows::kUpToIndex);
    const int index = pin.Index();
    if (index < 0) {
        LOG4CPLUS_DEBUG(GetLogger(), "Recorder " << m_name << " has no samples to save.");
        return;
    }
    LOG4CPLUS_DEBUG(GetLogger(), "Saving " << m_name << " recorded samples from 0 to " << index);
    SaveMatrixWithTimestamps<float>(file, m_name, index + 1, m_sample_size, m_samples, m_timestamps, true,
                                    FileFormat::FITS_BINTABLE);
}

void SaveCombinedRecorders(const std::string& file, const std::string& name, const std::vector<Recorder>& recorders) {
    M1_LOG_ENTRY(GetLogger());
    if (recorders.empty()) {
        LOG4CPLUS_WARN(GetLogger(), "No recorders to combine into " << name << ".");
        return;
    }
    // Every recorder stays pinned until its rows are copied; the file is
    // written afterwards, so that recording goes on during the write.
    std::vector<std::unique_ptr<Recorder::Pin>> pins;
    pins.reserve(recorders.size());
    int least_index = INT_MAX;
    int columns = 0;
    for (std::size_t k = 0; k < recorders.size(); ++k) {
        const Recorder& recorder = recorders[k];
        pins.push_back(std::make_unique<Recorder::Pin>(recorder, Recorder::Pin::Rows::kUpToIndex));
        const int index = pins.back()->Index();
        LOG4CPLUS_DEBUG(GetLogger(), "Recorder " << recorder.m_name << ", index = " << index << ", sample_size = "
                                                 << recorder.m_sample_size << ", num_samples = "
                                                 << recorder.m_capacity);
        if (index < 0) {
            LOG4CPLUS_WARN(GetLogger(), "Recorder " << k << " was not started.");
            return;
        }
        least_index = std::min(least_index, index);
        columns += recorder.m_sample_size;
    }
    const int rows = least_index + 1;
    std::vector<float> table(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), 0.0f);
    std::vector<double> timestamps(static_cast<std::size_t>(rows), 0.0);
    auto out = table.begin();
    for (int i = 0; i < rows; ++i) {
        const double t0 = recorders[0].m_timestamps[static_cast<std::size_t>(i)];
        for (std::size_t k = 1; k < recorders.size(); ++k) {
            const double tk = recorders[k].m_timestamps[static_cast<std::size_t>(i)];
            if (tk != t0) {
                const std::string text = "Recorders 0 and " + std::to_string(k) +
                                         " have different SYNC timestamp for sample " + std::to_string(i) + ": " +
                                         Fixed(t0) + " != " + Fixed(tk);
                LOG4CPLUS_ERROR(GetLogger(), text);
                KOP_THROW(text);
            }
        }
        timestamps[static_cast<std::size_t>(i)] = t0;
        for (const Recorder& recorder : recorders) {
            const auto row = recorder.m_samples.begin() + static_cast<std::ptrdiff_t>(i) * recorder.m_sample_size;
            out = std::copy(row, row + recorder.m_sample_size, out);
        }
    }
    pins.clear();
    SaveMatrixWithTimestamps<float>(file, name, rows, columns, table, timestamps, true, FileFormat::FITS_BINTABLE);
}

}  // namespace m1::fyrcore
