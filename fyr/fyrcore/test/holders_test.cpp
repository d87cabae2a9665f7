/*
 * Single-threaded checks of DoubleBuffer, DoubleMap and LazyBuffer. They cover how Set swaps the
 * read and write copies, how a wrong length is refused, how map entries merge into vectors, how
 * LazyBuffer reads without blocking, and FITS save/load where a failed load leaves the holder
 * unchanged. The Read helpers take snapshots through the holders' own access paths.
 */
#include "m1/fyrcore/doubleBuffer.hpp"
#include "m1/fyrcore/doubleMap.hpp"
#include "m1/fyrcore/lazyBuffer.hpp"
#include "m1/fyrcore/utils.hpp"
#include "koprt/testing/testThread.hpp"

#include "holderTestSupport.hpp"

#include "koprt/exception.hpp"

#include <gtest/gtest.h>

#include <thread>

using m1::fyrcore::DoubleBuffer;
using m1::fyrcore::DoubleMap;
using m1::fyrcore::LazyBuffer;

namespace {

// The first DoubleBuffer test shows that CopyTo fills an empty vector to the buffer's size.
std::vector<float> Read(DoubleBuffer& buffer) {
    std::vector<float> out;
    buffer.CopyTo(out);
    return out;
}

std::map<int, float> Read(DoubleMap& map) {
    // The map's mutex is held while ReadSide is copied into the return value, so a concurrent Set
    // cannot swap the copies mid-read.
    const std::lock_guard<std::mutex> lock(map.Mutex());
    return map.ReadSide();
}

}  // namespace

TEST(DoubleBuffer, SetSwapsTheCopiesAndRefusesAnotherLength) {
    DoubleBuffer buffer("b", 3);
    EXPECT_EQ(Read(buffer), (std::vector<float>{0, 0, 0}));
    EXPECT_FALSE(buffer.Updated());
    buffer.Set({1, 2, 3});
    EXPECT_EQ(Read(buffer), (std::vector<float>{1, 2, 3}));
    // Each accepted Set flips the read index: 0 to 1 here, and back to 0 on the next Set.
    EXPECT_EQ(buffer.ReadIndex(), 1);
    EXPECT_TRUE(buffer.Updated());
    buffer.Set({4, 5, 6});
    EXPECT_EQ(buffer.ReadIndex(), 0);
    // A length-2 Set on a size-3 buffer is refused: the values stay {4,5,6} and the index stays 0.
    buffer.Set({7, 8});
    EXPECT_EQ(Read(buffer), (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(buffer.ReadIndex(), 0);

    std::vector<float> sum{1, 1, 1, 1};
    // AddTo adds over the shorter length: {1,1,1,1} plus {4,5,6} gives {5,6,7,1}, and {0} gives
    // {4}.
    buffer.AddTo(sum);
    EXPECT_EQ(sum, (std::vector<float>{5, 6, 7, 1}));
    std::vector<float> shorter{0};
    buffer.AddTo(shorter);
    EXPECT_EQ(shorter, std::vector<float>{4});

    // Init with a vector resizes both copies and clears the Updated flag.
    buffer.Init(std::vector<float>{9, 9});
    EXPECT_EQ(buffer.Size(), 2);
    EXPECT_EQ(Read(buffer), (std::vector<float>{9, 9}));
    EXPECT_FALSE(buffer.Updated());
    buffer.Init(-1);
    EXPECT_EQ(buffer.Size(), 2) << "a negative size changes nothing";
}

TEST(DoubleBuffer, SavingAnEmptyBufferWritesNothing) {
    LibraryLog log;
    TempDir dir;
    DoubleBuffer buffer("offset-x", 0);
    // Saving a size-0 buffer only logs a warning; no file appears.
    buffer.Save(dir.File("e.fits"));
    EXPECT_TRUE(log.Has("WARN DoubleBuffer offset-x is empty, nothing to save."));
    EXPECT_FALSE(std::filesystem::exists(dir.File("e.fits")));
}

TEST(DoubleMap, VectorSetsKeepTheSpareMapsHigherKeys) {
    DoubleMap map("fig-ref");
    EXPECT_TRUE(Read(map).empty());
    map.Set(std::vector<float>{1, 2, 3});
    EXPECT_EQ(Read(map), (std::map<int, float>{{0, 1}, {1, 2}, {2, 3}}));
    map.Set(std::vector<float>{4, 5, 6});
    EXPECT_EQ(Read(map), (std::map<int, float>{{0, 4}, {1, 5}, {2, 6}}));
    // {7} is written into the spare copy, which still holds {1,2,3} from two Sets back. Key 0
    // becomes 7, and keys 1 and 2 keep 2 and 3.
    map.Set(std::vector<float>{7});
    EXPECT_EQ(Read(map), (std::map<int, float>{{0, 7}, {1, 2}, {2, 3}}));
    // A map Set replaces the whole copy, leaving only key 5.
    map.Set(std::map<int, float>{{5, 0.5f}});
    EXPECT_EQ(Read(map), (std::map<int, float>{{5, 0.5f}}));
    EXPECT_TRUE(map.Updated());

    std::vector<float> modes{1, 1, 1};
    map.Set(std::map<int, float>{{-1, 9}, {1, 2.5f}, {3, 9}});
    // Keys -1 and 3 fall outside the three-element vector and are ignored; only key 1 changes.
    EXPECT_TRUE(map.MergeInto(modes));
    EXPECT_EQ(modes, (std::vector<float>{1, 2.5f, 1})) << "keys outside the vector are skipped";
    EXPECT_TRUE(map.Updated()) << "reading leaves the flag set";

    // Init resets both the flag and the read index.
    map.Init({{2, 4.0f}});
    EXPECT_FALSE(map.Updated());
    EXPECT_EQ(map.ReadIndex(), 0);
    EXPECT_EQ(Read(map), (std::map<int, float>{{2, 4.0f}}));
}

TEST(LazyBuffer, ReaderSkipsWhileTheWriterHoldsTheLock) {
    LazyBuffer buffer("modes-pdc", 2);
    std::vector<float> copy{7, 7};
    bool fresh = true;
    // Before any Write the read still succeeds and yields zeros, with fresh left false.
    EXPECT_TRUE(buffer.TryRead(copy, fresh));
    EXPECT_EQ(copy, (std::vector<float>{0, 0}));
    EXPECT_FALSE(fresh);

    buffer.Write({1, 2}, 0.5);
    EXPECT_EQ(buffer.Timestamp(), 0.5);
    {
        // The reader runs on another thread: a mutex is not recursive.
        const std::lock_guard<std::mutex> writer(buffer.Mutex());
        // TryRead returns false at once while another thread holds the lock, and it leaves the
        // caller's copy and fresh untouched.
        kop::testing::TestThread([&] { EXPECT_FALSE(buffer.TryRead(copy, fresh)); }).join();
    }
    EXPECT_EQ(copy, (std::vector<float>{0, 0})) << "the previous copy stays";
    EXPECT_FALSE(fresh);
    EXPECT_TRUE(buffer.TryRead(copy, fresh));
    EXPECT_EQ(copy, (std::vector<float>{1, 2}));
    EXPECT_TRUE(fresh);
    EXPECT_TRUE(buffer.NewData()) << "reading does not clear the flag";

    buffer.Write({1, 2, 3}, 1.0);
    // A length-3 Write on a size-2 buffer is refused.
    EXPECT_EQ(buffer.Values(), (std::vector<float>{1, 2})) << "another length is refused";

    // Init resizes to zeros and resets the timestamp, but the new-data flag survives.
    buffer.Init(3);
    EXPECT_EQ(buffer.Values(), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(buffer.Timestamp(), 0.0);
    EXPECT_TRUE(buffer.NewData()) << "Init keeps the flag";
    buffer.ClearNewData();
    EXPECT_FALSE(buffer.NewData());
}

TEST(DoubleBuffer, LoadAndSaveRoundTripAndFailuresChangeNothing) {
    TempDir dir;
    DoubleBuffer buffer("offset-p", 3);
    buffer.Set({1, 2, 3});
    buffer.Set({4, 5, 6});
    const std::string file = dir.File("mod-offset-p.fits");
    // After two Sets the read copy is {4,5,6}, and that is what Save writes.
    buffer.Save(file);

    DoubleBuffer other("offset-p", 3);
    other.Load(file);
    EXPECT_EQ(Read(other), (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(other.ReadIndex(), 0);
    // A Load resets the read index to 0 and sets Updated, like a Set.
    EXPECT_TRUE(other.Updated());
    other.Set({7, 8, 9});
    EXPECT_EQ(Read(other), (std::vector<float>{7, 8, 9})) << "both copies were loaded";

    // Another shape, a missing file and an empty name leave the buffer as it was.
    m1::fyrcore::SaveMatrix<float>(dir.File("two.fits"), "offset-p", 2, 3, {1, 1, 1, 2, 2, 2}, true,
                                   m1::fyrcore::FileFormat::FITS_BINTABLE);
    // A 2×3 matrix for a buffer of size 3 throws, a missing file throws, and an empty name is
    // silently ignored. The read index stays 1 from the single Set on this buffer.
    EXPECT_THROW(other.Load(dir.File("two.fits")), kop::Exception);
    EXPECT_THROW(other.Load(dir.File("missing.fits")), kop::Exception);
    other.Load("");
    EXPECT_EQ(Read(other), (std::vector<float>{7, 8, 9}));
    EXPECT_EQ(other.ReadIndex(), 1);
}
