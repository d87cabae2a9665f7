/*
 * Plays a table of rows, each sample_size floats, handing out one row per GetNextSample call and
 * advancing every call or every decimation calls; at the end it either loops or repeats the last
 * row. The commands are serialised by the command mutex, and the table and row count change only
 * while stopped. While stopped the caller gets the idle row, which is sample_size copies of the
 * default value. Before a table is replaced, running calls are waited for, and the table holding
 * the last row handed out is kept alive in m_retired.
 */
#include "m1/fyrcore/modulation.hpp"

#include "m1/fyrcore/common.hpp"
#include "m1/fyrcore/utils.hpp"

#include "koprt/assert.hpp"
#include "tavbase/exceptionBuilder.hpp"
#include "kop/logger.hpp"

#include <algorithm>
#include <functional>

namespace m1::fyrcore {

Modulation::Modulation(const std::string& name, int sample_size, float default_value)
    : m_name(name), m_default_value(default_value) {
    M1_LOG_ENTRY(GetLogger());
    // A sample size below 1 throws, so the row arithmetic below never divides by zero.
    if (sample_size < 1) {
        KOP_THROW("Modulation " + name + " initialized with sample size " + std::to_string(sample_size));
    }
    m_sample_size = sample_size;
    m_idle.assign(static_cast<std::size_t>(sample_size), default_value);
}

Modulation::~Modulation() { M1_LOG_ENTRY(GetLogger()); }

void Modulation::Set(const std::vector<float>& values) {
    M1_LOG_ENTRY(GetLogger());
    const std::lock_guard<std::mutex> lock(m_command_mutex);
    if (!KOP_ASSERT(!m_playing.load())) return;
    // An empty vector keeps the table but sets the row count to 0, so a later Start is refused.
    if (values.empty()) {
        // A call that saw playing set just before Stop may still read the count.
        m_calls.WaitForCurrent();
        m_num_samples = 0;
        return;
    }
    ReplaceTable(std::vector<float>(values));
    m_index.store(0);
    m_decimation_counter.store(0);
    // Whole rows only: 10 values with sample size 4 give 2 rows, and the last 2 values are never
    // played.
    m_num_samples = static_cast<int>(values.size()) / m_sample_size;
    m_file_name.clear();
    LOG4CPLUS_DEBUG(GetLogger(), "Set " << m_name << " with " << m_num_samples << " samples of " << m_sample_size
                                        << " elements (loopback = " << m_loopback.load() << ").");
}

void Modulation::Load(const std::string& file) {
    M1_LOG_ENTRY(GetLogger());
    const std::lock_guard<std::mutex> lock(m_command_mutex);
    if (!KOP_ASSERT(!m_playing.load())) return;
    m_index.store(0);
    // Read aside: a failed load keeps the previous table and row count.
    int rows = -1;
    std::vector<float> table = ReadTable(file, rows);
    TakeLoaded(file, std::move(table), rows);
}

std::vector<float> Modulation::ReadTable(const std::string& file, int& rows) const {
    M1_LOG_ENTRY(GetLogger());
    std::vector<float> table;
    rows = -1;
    // Rows -1 accepts any row count; cols is the expected width, and LoadMatrix returns the file's
    // width, which is checked again below.
    int cols = m_sample_size;
    LoadMatrix<float>(file, m_name, rows, cols, table, FileFormat::FITS_BINTABLE);
    if (cols != m_sample_size) {
        KOP_THROW("In " + m_name + " while loading " + file + " expecting " + std::to_string(m_sample_size) +
                  " elements per sample but read " + std::to_string(cols));
    }
    // A NaN or infinite value throws, naming its row and column, before the table can be played.
    RequireFinite(table, m_name + " (" + file + ")", cols);
    return table;
}

void Modulation::SetLoaded(const std::string& file, const std::vector<float>& table, int rows) {
    M1_LOG_ENTRY(GetLogger());
    const std::lock_guard<std::mutex> lock(m_command_mutex);
    if (!KOP_ASSERT(!m_playing.load())) return;
    // Rows the table does not hold must never be played.
    if (!KOP_ASSERT(table.size() >= static_cast<std::size_t>(std::max(rows, 0)) * static_cast<std::size_t>(m_sample_size))) {
        return;
    }
    m_index.store(0);
    TakeLoaded(file, std::vector<float>(table), rows);
}

// Called with the command mutex held and the modulation stopped.
void Modulation::TakeLoaded(const std::string& file, std::vector<float>&& table, int rows) {
    ReplaceTable(std::move(table));
    m_num_samples = rows;
    m_file_name = file;
    LOG4CPLUS_DEBUG(GetLogger(), "Loaded " << m_name << " from file " << file << " with " << m_num_samples
                                           << " samples of " << m_sample_size << " elements (loopback = "
                                           << m_loopback.load() << ").");
}

void Modulation::Save(const std::string& file) const {
    M1_LOG_ENTRY(GetLogger());
    const std::lock_guard<std::mutex> lock(m_command_mutex);
    if (!KOP_ASSERT(!m_playing.load())) return;
    if (m_num_samples > 0) {
        // Writes only the played rows, replacing an existing file.
        SaveMatrix<float>(file, m_name, m_num_samples, m_sample_size, m_samples, true, FileFormat::FITS_BINTABLE);
        LOG4CPLUS_DEBUG(GetLogger(), "Saved " << m_name << " to file " << file << " with " << m_num_samples
                                              << " samples of " << m_sample_size << " elements.");
    } else {
        KOP_LOG(kop::WARNING, "Modulation " << m_name << " is empty, nothing to save.");
    }
}

void Modulation::Start(bool loopback, int decimation) {
    M1_LOG_ENTRY(GetLogger());
    const std::lock_guard<std::mutex> lock(m_command_mutex);
    if (m_num_samples <= 0) {
        KOP_LOG(kop::WARNING, "No samples to play, start modulation " << m_name << " ignored!");
        return;
    }
    // Playing is cleared while the settings are stored and set again last, so a GetNextSample
    // starting in between gets the idle row; a Start while playing thus restarts from row 0.
    m_playing.store(false);
    m_loopback.store(loopback);
    m_decimation.store(decimation);
    m_index.store(0);
    m_decimation_counter.store(0);
    LOG4CPLUS_DEBUG(GetLogger(), "Started playing modulation " << m_name << " using file " << m_file_name
                                                               << " (loopback " << loopback << ", decimation "
                                                               << decimation << ").");
    m_playing.store(true);
}

void Modulation::Stop() {
    M1_LOG_ENTRY(GetLogger());
    const std::lock_guard<std::mutex> lock(m_command_mutex);
    // Stop on a stopped modulation returns at once without logging.
    if (!m_playing.exchange(false)) return;
    if (m_num_samples > 0) {
        LOG4CPLUS_DEBUG(GetLogger(), "Stopped playing modulation " << m_name << " using file " << m_file_name
                                                                   << " at sample " << m_index.load() << " (loopback "
                                                                   << m_loopback.load() << ", decimation "
                                                                   << m_decimation.load() << ").");
    }
}

const float* Modulation::GetNextSample(int& sample_no) {
    // The scope marks this call in m_calls, which Set and ReplaceTable wait on before changing the
    // row count or the table.
    const CallTracker::Scope call(m_calls);
    const float* row = NextRow(sample_no);
    // Published with release ordering so that ReplaceTable, loading it with acquire, knows which
    // table the loop may still be reading.
    m_handed.store(row, std::memory_order_release);
    return row;
}

const float* Modulation::NextRow(int& sample_no) {
    // The table and its row count are read only while playing: the command
    // side changes them only while stopped, after this call has left.
    if (!m_playing.load()) return m_idle.data();
    const int rows = m_num_samples;
    const int size = m_sample_size;
    if (rows <= 0 || size <= 0) return m_idle.data();
    int index = m_index.load();
    if (!KOP_ASSERT(index >= 0 && index <= rows)) return m_idle.data();
    // Past the last row: without loopback the last row is repeated, e.g. 5 rows return row 4 with
    // sample_no 5 on every call; with loopback playing restarts at row 0.
    if (index == rows) {
        if (!m_loopback.load()) {
            sample_no = rows;
            return m_samples.data() + static_cast<std::size_t>(rows - 1) * static_cast<std::size_t>(size);
        }
        m_index.store(0);
        m_decimation_counter.store(0);
        index = 0;
    }
    sample_no = index + 1;
    // Advances only from the row read: after a Start from another thread
    // since that read, the index stays at row 0.
    int expected = index;
    const int decimation = m_decimation.load();
    // With decimation 3 the counter reaches 3 on the third call, which advances the index and
    // resets the counter, so each row is returned three times; 0 or less advances every call.
    if (decimation <= 0) {
        m_index.compare_exchange_strong(expected, index + 1);
    } else if (m_decimation_counter.fetch_add(1) + 1 == decimation) {
        m_index.compare_exchange_strong(expected, index + 1);
        m_decimation_counter.store(0);
    }
    return m_samples.data() + static_cast<std::size_t>(index) * static_cast<std::size_t>(size);
}

// Called with the command mutex held and the modulation stopped.
void Modulation::ReplaceTable(std::vector<float>&& table) {
    // A call that saw playing set just before Stop may still be reading.
    m_calls.WaitForCurrent();
    const float* handed = m_handed.load(std::memory_order_acquire);
    // True when the handed pointer lies inside t's data; std::less gives a total order even for
    // pointers into unrelated arrays.
    const auto holds = [handed](const std::vector<float>& t) {
        const std::less<const float*> before;
        return !t.empty() && !before(handed, t.data()) && before(handed, t.data() + t.size());
    };
    // The loop uses a row until its next call; keep the one table it may hold.
    if (holds(m_samples)) {
        // The current table, which the loop may still hold, becomes the retired one; the older
        // retired table is freed by the move.
        m_retired = std::move(m_samples);
    } else if (!holds(m_retired)) {
        // Neither table holds the handed row, so the retired one is freed.
        std::vector<float>().swap(m_retired);
    }
    m_samples = std::move(table);
}

}  // namespace m1::fyrcore
