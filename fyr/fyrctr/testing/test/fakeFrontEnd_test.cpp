/*
 * Tests the fake front end against the readers it serves: SHMMeas selecting a measurement half, a
 * vessk Receiver on a UDP socket taking the synchronisation packets, and SHMRef writing the
 * reference that the front end reads back. The fixture's ScopedShmPrefix gives every object a name
 * prefix for the test. Two tests fork a child that writes halves while the parent reads them with
 * the stamp check before and after its copy, and count copies that were refused or that mixed two
 * writes.
 */
#include "m1/fyrctr/testing/fakeFrontEnd.hpp"
#include "koprt/testing/testThread.hpp"

#include "norvel/testing/scopedShmPrefix.hpp"
#include "wendrik/vessk/receiver.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace m1::fyrctr::testing;
using namespace m1::norvel;
using namespace std::chrono_literals;

namespace {

class FakeFrontEndTest : public ::testing::Test {
protected:
    m1::norvel::testing::ScopedShmPrefix m_shm{"fetest"};

    // Runs `body` in a child process (a front end of its own), so that the
    // halves are written by another process as in operation.
    template <typename F>
    pid_t InChild(F body) {
        // The child runs the body and leaves with _exit(0), skipping the parent's test teardown
        // and exit handlers; the parent gets the child's pid.
        const pid_t pid = fork();
        if (pid == 0) {
            body();
            _exit(0);
        }
        return pid;
    }
    static void Reap(pid_t pid) {
        // Waits for that child and expects a normal exit with status 0.
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
};

// Every float of the copied sample holds the same value.
bool Whole(const std::vector<float>& copy) {
    // An empty copy has nothing to compare and counts as whole.
    for (float v : copy)
        if (v != copy.front()) return false;
    return true;
}

}  // namespace

TEST_F(FakeFrontEndTest, TicksAlternateHalvesSendTheTimeAndReadTheReferenceBack) {
    wendrik::UdpRxSocket socket(wendrik::UdpRxSocketConfig{}, nullptr);
    wendrik::vessk::Receiver receiver(wendrik::vessk::ReceiverConfig{}, socket, nullptr);
    FakeFrontEndOptions options;
    options.sync_port = socket.LocalPort();
    // Start 100 and rate 4 put ticks 0 and 1 at 100.0 and 100.25; tick 1 lands in half 1 with es 1
    // + 0.5 = 1.5 and actuator 10 + 0.5 = 10.5.
    options.start_time = 100.0;
    options.rate_hz = 4.0;
    options.es_value = 1.0f;
    options.pact_value = 10.0f;
    options.value_step = 0.5f;
    FakeFrontEnd fe(options);
    SHMMeas<FE_TYPES_COLLECT_ES_MEAS> es(NORVEL_IPC_NAME_SHMMEAS_ES);
    SHMMeas<FE_TYPES_COLLECT_PACT_MEAS> pact(NORVEL_IPC_NAME_SHMMEAS_PACT);
    fe.Tick(0);
    fe.Tick(1);

    double t0 = 0, t1 = 0;
    // The read is expected to return tick 1's half and to report the two halves' stamps, 100.0 and
    // 100.25, in t0 and t1.
    const auto* h1 = es.GetPtrToRead(100.25, t0, t1);
    ASSERT_NE(h1, nullptr);
    EXPECT_EQ(t0, 100.0);
    EXPECT_EQ(t1, 100.25);
    EXPECT_EQ(h1->sample_number, 1u);
    EXPECT_EQ(h1->timestamp2, 100.25);
    EXPECT_EQ(h1->gap[4787], 1.5f);
    EXPECT_EQ(pact.GetPtrToRead(100.0, 0ms)->actuator[2393], 10.5f);

    // One packet per tick, in order, each 32 bytes with the tick's time decoded big-endian from
    // byte 24.
    for (double expected : {100.0, 100.25}) {
        auto got = receiver.ReceivePacket(kop::testing::Scaled(5s));
        ASSERT_NE(got.packet, nullptr);
        ASSERT_EQ(got.packet->size, 32u);
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | static_cast<std::uint8_t>(got.packet->data[24 + i]);
        EXPECT_EQ(std::bit_cast<double>(bits), expected);
    }

    // The reference is written through the real writer and released with stamp 100.25, so the next
    // tick sees one new stamp.
    SHMRef ref(NORVEL_IPC_NAME_SHMREF);
    ShmRefRecord* w = ref.GetPtrToWrite();
    w->reference[7] = 3.0f;
    w->segment_enabled[797] = true;
    w->sample_number = 42;
    StoreStampRelease(w->timestamp, 100.25);
    fe.Tick(2);
    EXPECT_EQ(fe.ReferencesSeen(), 1);
    EXPECT_EQ(fe.LastReferenceStamp(), 100.25);
    ReferenceReading reading;
    ASSERT_TRUE(fe.ReadReference(reading));
    EXPECT_EQ(reading.sample_number, 42);
    EXPECT_EQ(reading.reference[7], 3.0f);
    EXPECT_TRUE(reading.segment_enabled[797]);
    EXPECT_FALSE(reading.segment_enabled[0]);
}

TEST_F(FakeFrontEndTest, ConcurrencyReaderPicksUpEveryNewerHalfOfAnotherProcess) {
    SHMMeas<FE_TYPES_COLLECT_ES_MEAS> es(NORVEL_IPC_NAME_SHMMEAS_ES);
    constexpr int kTicks = 200;
    // The child ticks 200 times about 1 ms apart with step 1, so tick k is stamped 1 + k / 1000
    // and every float holds k.
    const pid_t child = InChild([] {
        FakeFrontEndOptions options;
        options.rate_hz = 1000.0;
        options.ticks = kTicks;
        options.start_time = 1.0;
        options.es_value = 0.0f;
        options.value_step = 1.0f;
        FakeFrontEnd fe(options);
        // On this thread: a forked child starts no threads of its own.
        for (std::int64_t k = 0; k < kTicks; ++k) {
            fe.Tick(k);
            usleep(1000);
        }
    });
    std::vector<float> copy(NORVEL_NUM_ES);
    double last = 0.0;
    int seen = 0;
    int bad = 0;
    for (;;) {
        // No newer half within the scaled two seconds means the child has ended.
        const auto* half = es.GetPtrToRead(last, kop::testing::Scaled(2000ms));
        if (half == nullptr) break;  // the front end has ended
        const double stamp = LoadStampAcquire(half->timestamp);
        // Also skips a zero stamp, which marks a half being rewritten.
        if (stamp <= last) continue;  // rewritten between the selection and here
        std::memcpy(copy.data(), half->piston, sizeof(float) * NORVEL_NUM_ES);
        if (!StampUnchanged(half->timestamp, stamp)) continue;
        ++seen;
        // Tick k is stamped 1 + k / 1000 and holds k everywhere.
        if (!Whole(copy) || std::abs(1.0 + copy.front() / 1000.0 - stamp) > 1e-9 || stamp <= last) ++bad;
        last = stamp;
        // Tick 199 is the last the child writes, so its value ends the reading.
        if (copy.front() == kTicks - 1) break;
    }
    Reap(child);
    EXPECT_GT(seen, 0);
    EXPECT_EQ(bad, 0);
    // The last accepted stamp must be tick 199's, 1.199.
    EXPECT_NEAR(last, 1.0 + (kTicks - 1) / 1000.0, 1e-9) << "the last tick was picked up";
}

TEST_F(FakeFrontEndTest, ConcurrencyHalfRewrittenDuringTheCopyIsNotUsed) {
    SHMMeas<FE_TYPES_COLLECT_ES_MEAS> es(NORVEL_IPC_NAME_SHMMEAS_ES);
    const pid_t child = InChild([] {
        FakeFrontEnd fe(FakeFrontEndOptions{});
        // Half 0 only, as fast as possible: every copy races with a rewrite.
        for (int k = 1; k <= 20000; ++k) fe.WriteHalf(0, static_cast<std::uint64_t>(k), k, k, k);
    });
    std::vector<float> copy(NORVEL_NUM_ES);
    int accepted = 0;
    int torn = 0;
    int refused = 0;
    // Ends after 20000 tries or 5000 decisions, accepted or refused.
    for (int i = 0; i < 20000 && accepted + refused < 5000; ++i) {
        const auto* half = es.GetPtrToRead(0.0, 50ms);
        if (half == nullptr) continue;
        const double stamp = LoadStampAcquire(half->timestamp);
        if (stamp == 0.0) continue;  // being written
        std::memcpy(copy.data(), half->piston, sizeof(float) * NORVEL_NUM_ES);
        if (!StampUnchanged(half->timestamp, stamp)) {
            ++refused;
            continue;
        }
        ++accepted;
        // An accepted copy must be whole and equal to its stamp, since the writer puts the same k
        // in both.
        if (!Whole(copy) || copy.front() != static_cast<float>(stamp)) ++torn;
    }
    Reap(child);
    EXPECT_EQ(torn, 0) << accepted << " accepted, " << refused << " refused";
}
