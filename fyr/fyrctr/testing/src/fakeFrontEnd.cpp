/*
 * Implements the fake front end: the constructor opens the two measurement objects, each sized for
 * two records, the reference object, and a UDP socket when a port is set. Tick(k) writes both
 * measurement objects' half k % 2 between a zeroed and a finally released stamp, sends the
 * synchronisation packet, and counts a reference stamp that differs from the last one seen. Run
 * calls Tick on its own thread at absolute monotonic deadlines; Start, Stop and Wait manage that
 * thread through the shared stop flag. ReadReference copies the reference record and accepts it
 * only if its stamp stayed the same across the copy.
 */
#include "m1/fyrctr/testing/fakeFrontEnd.hpp"

#include "norvel/stamp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

namespace m1::fyrctr::testing {

namespace {

using norvel::EsMeasRecord;
using norvel::PactMeasRecord;

// The stamp goes to 0 before the payload changes, so a reader that selected
// the half by its old stamp sees the rewrite when it checks after its copy.
template <typename Record>
void BeginRewrite(Record& record) {
    // The zero itself needs no ordering; the release fence that follows orders it before the later
    // payload writes.
    std::atomic_ref<double>(record.timestamp).store(0.0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

template <typename Record>
void FinishRewrite(Record& record, std::uint64_t sample_number, double t) {
    // Sample number and second stamp are written before the release store of the stamp, so a
    // reader that acquires the new stamp also sees them.
    record.sample_number = sample_number;
    record.timestamp2 = t;
    norvel::StoreStampRelease(record.timestamp, t);
}

// Seconds on the TAI clock as a double: tv_sec 5 and tv_nsec 250000000 give 5.25.
double TaiNow() {
    timespec now{};
    clock_gettime(CLOCK_TAI, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

FakeFrontEnd::FakeFrontEnd(const FakeFrontEndOptions& options)
    : m_options(options),
      m_es(norvel::NORVEL_IPC_NAME_SHMMEAS_ES, 2 * sizeof(EsMeasRecord)),
      m_pact(norvel::NORVEL_IPC_NAME_SHMMEAS_PACT, 2 * sizeof(PactMeasRecord)),
      m_ref(norvel::NORVEL_IPC_NAME_SHMREF, sizeof(norvel::ShmRefRecord)),
      m_ref_copy(std::make_unique<norvel::ShmRefRecord>()) {
    // A non-positive or non-finite rate becomes 500, so TimeOfTick and Run never divide by zero or
    // infinity; a start time of 0 becomes the current TAI second, rounded down, so tick 0 falls on
    // a whole second.
    if (m_options.rate_hz <= 0.0 || !std::isfinite(m_options.rate_hz)) m_options.rate_hz = 500.0;
    if (m_options.start_time == 0.0) m_options.start_time = std::floor(TaiNow());
    if (m_options.sync_port != 0) {
        // Without a port m_socket stays -1, which SendSync and the destructor test before using
        // it.
        m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_socket < 0) throw std::system_error(errno, std::generic_category(), "UDP socket");
    }
}

FakeFrontEnd::~FakeFrontEnd() {
    // The thread is joined before the socket closes, since Tick sends on it.
    Stop();
    if (m_socket >= 0) close(m_socket);
}

double FakeFrontEnd::TimeOfTick(std::int64_t k) const {
    // With start 100 and rate 4, tick 1 is at 100.25 and tick 2 at 100.5.
    return m_options.start_time + static_cast<double>(k) / m_options.rate_hz;
}

void FakeFrontEnd::WriteHalf(int half, std::uint64_t sample_number, double t, float es_value, float pact_value) {
    // The constructor sized each object for two records, and `half & 1` keeps the index at 0 or 1.
    EsMeasRecord& es = static_cast<EsMeasRecord*>(m_es.Data())[half & 1];
    BeginRewrite(es);
    std::fill_n(es.piston, norvel::NORVEL_NUM_ES, es_value);
    std::fill_n(es.shear, norvel::NORVEL_NUM_ES, es_value);
    std::fill_n(es.gap, norvel::NORVEL_NUM_ES, es_value);
    std::fill_n(es.segment_data_1, norvel::NORVEL_NUM_SEGMENTS, 0);
    std::fill_n(es.segment_data_2, norvel::NORVEL_NUM_SEGMENTS, 0);
    FinishRewrite(es, sample_number, t);

    PactMeasRecord& pact = static_cast<PactMeasRecord*>(m_pact.Data())[half & 1];
    BeginRewrite(pact);
    std::fill_n(pact.actuator, norvel::NORVEL_NUM_PACT, pact_value);
    std::fill_n(pact.actuator_aux, norvel::NORVEL_NUM_PACT, pact_value);
    std::fill_n(pact.segment_data, norvel::NORVEL_NUM_SEGMENTS, 0);
    FinishRewrite(pact, sample_number, t);
}

void FakeFrontEnd::SendSync(double t) {
    if (m_socket < 0) return;
    unsigned char packet[32] = {};
    std::uint64_t bits = std::bit_cast<std::uint64_t>(t);
    // The loop fills bytes 31 down to 24 with the double's bits, lowest byte first, giving
    // big-endian order; bytes 0 to 23 stay zero.
    for (int i = 7; i >= 0; --i, bits >>= 8) packet[24 + i] = static_cast<unsigned char>(bits & 0xff);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_options.sync_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A lost packet is a missed cycle to the controller, not an error here.
    sendto(m_socket, packet, sizeof(packet), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

double FakeFrontEnd::ReferenceStamp() const {
    return norvel::LoadStampAcquire(static_cast<const norvel::ShmRefRecord*>(m_ref.Data())->timestamp);
}

bool FakeFrontEnd::ReadReference(ReferenceReading& out) const {
    const auto* record = static_cast<const norvel::ShmRefRecord*>(m_ref.Data());
    // A zero stamp means never written or being written; a stamp that changed during the copy
    // means a rewrite, and in both cases `out` is left untouched.
    const double stamp = norvel::LoadStampAcquire(record->timestamp);
    if (stamp == 0.0) return false;
    std::memcpy(static_cast<void*>(m_ref_copy.get()), record, sizeof(norvel::ShmRefRecord));
    if (!norvel::StampUnchanged(record->timestamp, stamp)) return false;
    out.timestamp = stamp;
    out.sample_number = m_ref_copy->sample_number;
    // The vectors are filled from the private copy, never from the shared record, so a later
    // rewrite cannot tear them.
    out.reference.assign(m_ref_copy->reference, m_ref_copy->reference + norvel::SHMREF_NUM_PACT);
    out.segment_enabled.assign(m_ref_copy->segment_enabled,
                               m_ref_copy->segment_enabled + norvel::SHMREF_NUM_SEGMENTS);
    return true;
}

void FakeFrontEnd::Tick(std::int64_t k) {
    const double t = TimeOfTick(k);
    // Each tick's value is the base plus step times k: es 1.0, step 0.5 and k 1 give 1.5.
    const float step = m_options.value_step * static_cast<float>(k);
    WriteHalf(static_cast<int>(k % 2), static_cast<std::uint64_t>(k), t, m_options.es_value + step,
              m_options.pact_value + step);
    SendSync(t);
    m_ticks_sent.fetch_add(1);
    const double ref_stamp = ReferenceStamp();
    // The last seen stamp starts at 0, so an object never written adds nothing; each later stamp
    // that differs from the one before counts once.
    if (ref_stamp != m_last_ref_stamp.load()) {
        m_last_ref_stamp.store(ref_stamp);
        m_refs_seen.fetch_add(1);
    }
}

void FakeFrontEnd::Start() {
    // A second Start while the thread exists does nothing; clearing the flag lets Start after Stop
    // tick again from tick 0.
    if (m_thread.joinable()) return;
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
}

void FakeFrontEnd::Stop() {
    // Run checks the flag before each tick, so Stop returns after at most one more tick and one
    // period's sleep.
    m_stop = true;
    Wait();
}

void FakeFrontEnd::Wait() {
    if (m_thread.joinable()) m_thread.join();
}

void FakeFrontEnd::Run() {
    // At 500 Hz the period is 2000000 ns; deadlines are absolute, so time spent in Tick does not
    // push later ticks back.
    const auto period_ns = static_cast<long long>(1e9 / m_options.rate_hz);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    // A tick count of 0 or less runs until Stop.
    for (std::int64_t k = 0; !m_stop.load() && (m_options.ticks <= 0 || k < m_options.ticks); ++k) {
        Tick(k);
        // Carries whole seconds out of the nanoseconds: 999000000 + 2000000 becomes one second
        // more and 1000000 ns.
        long long ns = next.tv_nsec + period_ns;
        next.tv_sec += static_cast<time_t>(ns / 1000000000);
        next.tv_nsec = static_cast<long>(ns % 1000000000);
        // clock_nanosleep returns the error number itself, so an interrupted sleep is retried
        // toward the same deadline.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }
}

void FakeFrontEnd::RemoveObjects() {
    norvel::RemoveSharedObject(norvel::NORVEL_IPC_NAME_SHMMEAS_ES);
    norvel::RemoveSharedObject(norvel::NORVEL_IPC_NAME_SHMMEAS_PACT);
    norvel::RemoveSharedObject(norvel::NORVEL_IPC_NAME_SHMREF);
}

}  // namespace m1::fyrctr::testing
