// Writers and readers of the thread-shared holders on real threads for a
// bounded time; run under ThreadSanitizer by scripts/tsan.sh.
#include "m1/fyrcore/doubleBuffer.hpp"
#include "m1/fyrcore/doubleMap.hpp"
#include "m1/fyrcore/lazyBuffer.hpp"
#include "m1/fyrcore/modulation.hpp"
#include "m1/fyrcore/recorder.hpp"
#include "m1/fyrcore/utils.hpp"
#include "koprt/testing/testThread.hpp"

#include "holderTestSupport.hpp"

#include "koprt/exception.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace m1::fyrcore;

namespace {

constexpr auto RUN_TIME = std::chrono::milliseconds(300);
constexpr auto MAX_RUN_TIME = std::chrono::seconds(60);

// Runs `body` on `threads` threads until kRunTime has passed and `enough`
// holds (on a loaded machine or in a sanitizer build the first save or read
// may take longer than kRunTime), at most kMaxRunTime; each thread gets its
// number and the stop flag.
template <typename Body, typename Enough>
void RunFor(int threads, Body body, Enough enough) {
    std::atomic<bool> stop{false};
    std::vector<kop::testing::TestThread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { body(t, stop); });
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(RUN_TIME);
    while (!enough() && std::chrono::steady_clock::now() - start < MAX_RUN_TIME) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.store(true);
    for (auto& thread : pool) thread.join();
}

template <typename Body>
void RunFor(int threads, Body body) {
    RunFor(threads, body, [] { return true; });
}

// Index of the first element that differs from the first one, or -1.
template <typename Range>
long NotUniformAt(const Range& values) {
    for (std::size_t i = 1; i < values.size(); ++i) {
        if (values[i] != values[0]) return static_cast<long>(i);
    }
    return -1;
}

}  // namespace

TEST(HoldersConcurrency, ReadersOfDoubleBuffersAndMapsSeeWholeVectors) {
    constexpr int kSize = 512;
    DoubleBuffer buffer("b", kSize);
    DoubleMap map("m");
    std::atomic<long> torn{0};
    RunFor(4, [&](int t, const std::atomic<bool>& stop) {
        std::vector<float> values(kSize);
        float last = 0.0f;
        for (float k = 1.0f; !stop.load(); k += 1.0f) {
            if (t == 0) {  // the one writer
                std::fill(values.begin(), values.end(), k);
                buffer.Set(values);
                if (static_cast<int>(k) % 2 == 0) {
                    map.Set(values);
                } else {
                    std::map<int, float> entries;
                    for (int i = 0; i < kSize; ++i) entries[i] = k;
                    map.Set(entries);
                }
            } else if (t == 1) {
                std::fill(values.begin(), values.end(), -1.0f);
                map.MergeInto(values);
                if (values[0] != -1.0f && NotUniformAt(values) >= 0) ++torn;
            } else {
                if (t == 2) {
                    buffer.CopyTo(values);
                } else {
                    std::fill(values.begin(), values.end(), 0.0f);
                    buffer.AddTo(values);
                }
                if (NotUniformAt(values) >= 0 || values[0] < last) ++torn;
                last = values[0];
            }
        }
    });
    EXPECT_EQ(torn.load(), 0);
}

TEST(HoldersConcurrency, LazyBufferReaderNeverWaitsAndSeesWholeVectors) {
    LazyBuffer buffer("lazy", 256);
    std::atomic<long> torn{0};
    std::atomic<long> reads{0};
    RunFor(2, [&](int t, const std::atomic<bool>& stop) {
        std::vector<float> values(256);
        for (float k = 1.0f; !stop.load(); k += 1.0f) {
            if (t == 0) {
                std::fill(values.begin(), values.end(), k);
                buffer.Write(values, k);
            } else {
                bool fresh = false;
                if (buffer.TryRead(values, fresh)) ++reads;
                if (NotUniformAt(values) >= 0) ++torn;
            }
        }
    }, [&] { return reads.load() > 0; });
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

// A loop records two recorders every cycle with rows equal to the cycle's
// timestamp, and restarts them now and then with Init, while a command thread
// starts, stops and saves them: every saved row must be whole and match its
// timestamp.
TEST(HoldersConcurrency, RecordersSaveWhileALoopRecords) {
    constexpr int kSize = 300;
    TempDir dir;
    std::vector<Recorder> recorders{Recorder("a"), Recorder("b")};
    for (auto& r : recorders) r.Init(40, kSize);
    std::atomic<long> bad_rows{0};
    std::atomic<long> saves{0};
    RunFor(2, [&](int t, const std::atomic<bool>& stop) {
        if (t == 0) {
            std::vector<float> sample(kSize);
            for (int cycle = 1; !stop.load(); ++cycle) {
                std::fill(sample.begin(), sample.end(), static_cast<float>(cycle));
                for (auto& r : recorders) r.AddSample(cycle, sample.data());
                if (cycle % 5000 == 0) {
                    for (auto& r : recorders) r.Init(40 + cycle % 3, kSize);
                }
            }
            return;
        }
        for (int step = 0; !stop.load(); ++step) {
            switch (step % 6) {
                case 0:
                    for (auto& r : recorders) r.Start(step % 12 == 0, step % 18 == 0 ? 2 : 0);
                    break;
                case 3:
                    if (step % 4 == 1) recorders[0].Stop();
                    break;
                default: {
                    const std::string file = dir.File("rec-" + std::to_string(step % 6) + ".fits");
                    try {
                        if (step % 2 == 0) {
                            SaveCombinedRecorders(file, "ab", recorders);
                        } else {
                            recorders[step % 4 == 1 ? 0 : 1].Save(file);
                        }
                    } catch (const kop::Exception&) {
                        continue;  // rows of a restarted recorder disagree on their timestamps
                    }
                    if (!std::filesystem::exists(file)) continue;
                    int rows = -1;
                    int cols = -1;
                    std::vector<float> values;
                    std::vector<double> stamps;
                    LoadMatrixWithTimestamps<float>(file, "", rows, cols, values, stamps, FileFormat::FITS_BINTABLE);
                    std::filesystem::remove(file);
                    ++saves;
                    for (int r = 0; r < rows; ++r) {
                        const auto row = values.begin() + static_cast<std::ptrdiff_t>(r) * cols;
                        const std::vector<float> cells(row, row + cols);
                        if (NotUniformAt(cells) >= 0 || cells[0] != static_cast<float>(stamps[r])) ++bad_rows;
                    }
                }
            }
        }
    }, [&] { return saves.load() > 0; });
    EXPECT_EQ(bad_rows.load(), 0);
    EXPECT_GT(saves.load(), 0);
}

// Loopback recorders filled in the same cycles, saved together and one by
// one while they wrap many times: every saved row is whole, and the
// recorders never fall apart, so that once the loop has gone round one more
// time without saves they are on the same row and save together.
TEST(HoldersConcurrency, RecordersSavedTogetherStayAligned) {
    constexpr int kSize = 64;
    constexpr int kCapacity = 16;
    TempDir dir;
    std::vector<Recorder> recorders{Recorder("a"), Recorder("b"), Recorder("c")};
    for (auto& r : recorders) {
        r.Init(kCapacity, kSize);
        r.Start(true, 0);
    }
    std::vector<float> sample(kSize);
    int cycle = 0;
    const auto add_cycle = [&] {
        ++cycle;
        std::fill(sample.begin(), sample.end(), static_cast<float>(cycle));
        for (auto& r : recorders) r.AddSample(cycle, sample.data());
    };
    std::atomic<long> bad_rows{0};
    std::atomic<long> saves{0};
    const auto check_file = [&](const std::string& file) {
        int rows = -1;
        int cols = -1;
        std::vector<float> values;
        std::vector<double> stamps;
        LoadMatrixWithTimestamps<float>(file, "", rows, cols, values, stamps, FileFormat::FITS_BINTABLE);
        for (int r = 0; r < rows; ++r) {
            const auto row = values.begin() + static_cast<std::ptrdiff_t>(r) * cols;
            const std::vector<float> cells(row, row + cols);
            if (NotUniformAt(cells) >= 0 || cells[0] != static_cast<float>(stamps[r])) ++bad_rows;
        }
    };
    RunFor(2, [&](int t, const std::atomic<bool>& stop) {
        if (t == 0) {
            while (!stop.load()) add_cycle();
            return;
        }
        for (int step = 0; !stop.load(); ++step) {
            const std::string file = dir.File("aligned-" + std::to_string(step % 2) + ".fits");
            std::filesystem::remove(file);
            try {
                if (step % 4 == 3) {
                    recorders[static_cast<std::size_t>(step % 3)].Save(file);
                } else {
                    SaveCombinedRecorders(file, "abc", recorders);
                }
            } catch (const kop::Exception&) {
                continue;  // a save that met a wrap between two recorders three times running
            }
            // Saved just as a recorder wrapped, before its row 0 was written:
            // no row, so no file.
            if (!std::filesystem::exists(file)) continue;
            check_file(file);
            ++saves;
        }
    }, [&] { return saves.load() > 0; });
    for (int i = 0; i <= kCapacity; ++i) add_cycle();
    for (const auto& r : recorders) EXPECT_EQ(r.GetIndex(), recorders[0].GetIndex()) << "recorders fell apart";
    const std::string file = dir.File("aligned-end.fits");
    EXPECT_NO_THROW(SaveCombinedRecorders(file, "abc", recorders));
    check_file(file);
    EXPECT_EQ(bad_rows.load(), 0);
    EXPECT_GT(saves.load(), 0);
}

// The loop adds every row it gets before its next call, while a command
// thread stops, empties, replaces and restarts the table: rows stay whole and
// belong to a table that was set, or are the idle row.
TEST(HoldersConcurrency, ModulationRowsStayValidWhileTablesChange) {
    constexpr int kSize = 200;
    Modulation modulation("m", kSize, -1.0f);
    std::atomic<long> bad_rows{0};
    RunFor(2, [&](int t, const std::atomic<bool>& stop) {
        if (t == 0) {
            std::vector<float> sum(kSize);
            int number = 0;
            while (!stop.load()) {
                const float* row = modulation.GetNextSample(number);
                std::fill(sum.begin(), sum.end(), 0.0f);
                for (int i = 0; i < kSize; ++i) sum[i] += row[i];
                if (NotUniformAt(sum) >= 0 || (sum[0] != -1.0f && (sum[0] < 0 || sum[0] >= 1000))) ++bad_rows;
            }
            return;
        }
        std::vector<float> table;
        for (int step = 0; !stop.load(); ++step) {
            const int rows = 1 + step % 7;
            table.clear();
            for (int r = 0; r < rows; ++r) table.insert(table.end(), kSize, static_cast<float>((step * 10 + r) % 1000));
            modulation.Stop();
            if (step % 5 == 4) modulation.Set({});  // emptied first now and then
            modulation.Set(table);
            modulation.Start(step % 2 == 0, step % 3);
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(bad_rows.load(), 0);
}

// A Start while the loop plays restarts at row 0: row 0 is handed out by a
// call that ends after the Start began, never skipped.
TEST(HoldersConcurrency, ModulationRestartWhilePlayingBeginsAtTheFirstRow) {
    Modulation modulation("m", 1, 0.0f);
    std::vector<float> table(1000);
    for (std::size_t r = 0; r < table.size(); ++r) table[r] = static_cast<float>(r);
    modulation.Set(table);
    modulation.Start(false, 0);
    std::atomic<int> begun{0};
    std::atomic<int> returned{0};
    std::atomic<long> checked{0};
    std::atomic<long> skipped{0};
    RunFor(2, [&](int t, const std::atomic<bool>& stop) {
        if (t == 0) {
            int seen = 0;
            int first_row_for = 0;  // the latest Start begun before a call that returned row 0 ended
            while (!stop.load()) {
                const int started = returned.load();
                int number = 0;  // left at 0 by the idle row
                modulation.GetNextSample(number);
                if (number == 1) first_row_for = begun.load();
                // The first call begun after Start number `started` returned; the
                // idle row means the next Start is under way and proves nothing.
                if (started != seen && number != 0) {
                    ++checked;
                    if (first_row_for < started) ++skipped;
                }
                seen = started;
            }
            return;
        }
        while (!stop.load()) {
            begun.fetch_add(1);
            modulation.Start(false, 0);
            returned.fetch_add(1);
            std::this_thread::yield();
        }
    }, [&] { return checked.load() > 0; });
    EXPECT_EQ(skipped.load(), 0);
    EXPECT_GT(checked.load(), 0);
}
