#pragma once

// A stand-in for the front-end processes, for tests, benchmarks and the
// demonstration (not a product tool). Each tick it
//   1. writes one edge-sensor and one actuator sample into the next half of
//      "M1EsMeas" and "M1PactMeas" (halves alternate; the half's stamp is
//      cleared first, then the payload, sample number and second stamp are
//      written and the stamp is set last with release ordering, so a reader
//      that checks the stamp after its copy sees any rewrite),
//   2. sends one 32-byte synchronisation packet with the tick's time as a
//      big-endian double at byte 24 to 127.0.0.1:sync_port (when not 0),
//   3. reads "M1PactRef" back and counts the references with a new stamp.
// Objects are named "/" + $M1_SHM_PREFIX + name, as the controller names them.
//
//   m1::fyrctr::testing::FakeFrontEndOptions o;
//   o.rate_hz = 500; o.ticks = 1000; o.sync_port = port; o.es_value = 1.0f;
//   m1::fyrctr::testing::FakeFrontEnd fe(o);
//   fe.Start();   // ticks on its own thread
//   fe.Wait();    // until o.ticks ticks were sent (or Stop)

#include "norvel/SHMMeas.hpp"
#include "norvel/SHMRef.hpp"
#include "norvel/sharedObject.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace m1::fyrctr::testing {

struct FakeFrontEndOptions {
    double rate_hz = 500.0;       // ticks per second
    std::int64_t ticks = 0;       // ticks to send; 0: until Stop
    float es_value = 0.0f;        // every edge-sensor float of tick 0
    float pact_value = 0.0f;      // every actuator float of tick 0
    float value_step = 0.0f;      // added to both values at every tick
    std::uint16_t sync_port = 0;  // 0: no synchronisation packets
    double start_time = 0.0;      // time of tick 0, seconds; 0: the TAI clock now
};

// What was last read from "M1PactRef".
struct ReferenceReading {
    double timestamp = 0.0;
    std::int64_t sample_number = 0;
    std::vector<float> reference;        // 2394 values
    std::vector<bool> segment_enabled;   // 798 flags
};

class FakeFrontEnd {
public:
    // Opens or creates the three objects (measurement objects grown to two
    // records) and the UDP socket. Throws std::system_error on failure.
    explicit FakeFrontEnd(const FakeFrontEndOptions& options);
    ~FakeFrontEnd();  // stops the thread
    FakeFrontEnd(const FakeFrontEnd&) = delete;
    FakeFrontEnd& operator=(const FakeFrontEnd&) = delete;

    // One tick, numbered k: time start + k / rate, both samples into half
    // k % 2 with value + k * step, the packet, the reference read-back.
    void Tick(std::int64_t k);
    double TimeOfTick(std::int64_t k) const;

    // Writes one half of both measurement objects.
    void WriteHalf(int half, std::uint64_t sample_number, double t, float es_value, float pact_value);
    // Sends one synchronisation packet (when a port is set).
    void SendSync(double t);
    // Copies "M1PactRef"; false when it was never written, is being written
    // (stamp 0) or was rewritten during the copy.
    bool ReadReference(ReferenceReading& out) const;
    // Stamp of "M1PactRef" now (0 while it is being written); reads nothing else.
    double ReferenceStamp() const;

    // Ticks on a thread of its own at the rate, from tick 0.
    void Start();
    void Stop();
    // Until the thread has sent its ticks (or was stopped).
    void Wait();

    std::int64_t TicksSent() const { return m_ticks_sent.load(); }
    // References read back with a stamp other than the one before.
    std::int64_t ReferencesSeen() const { return m_refs_seen.load(); }
    double LastReferenceStamp() const { return m_last_ref_stamp.load(); }

    // Removes the three objects (after the last user has them mapped, they go).
    static void RemoveObjects();

private:
    void Run();

    FakeFrontEndOptions m_options;
    norvel::SharedObject m_es;
    norvel::SharedObject m_pact;
    norvel::SharedObject m_ref;
    int m_socket = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_ticks_sent{0};
    std::atomic<std::int64_t> m_refs_seen{0};
    std::atomic<double> m_last_ref_stamp{0.0};
    std::unique_ptr<norvel::ShmRefRecord> m_ref_copy;  // read-back scratch, made once
};

}  // namespace m1::fyrctr::testing
