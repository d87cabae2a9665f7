#pragma once

#include "dovran/Activity.hpp"
#include "koprt/application.hpp"
#include "quor/eventsApp.hpp"
#include "koprt/helper.hpp"
#include "kop/countedWarning.hpp"
#include "kop/logger.hpp"
#include "ribbek/syncNotifier.hpp"
#include "wendrik/ipv4.hpp"
#include "wendrik/udpRxSocket.hpp"
#include "wendrik/vessk/receiver.hpp"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <sys/socket.h>

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace m1::ribbek {

const std::string KEY_CONFIG_SYNC_RECEIVE_CPU = "cfg.receive.cpu";
const std::string KEY_CONFIG_SYNC_RECEIVE_PRIORITY = "cfg.receive.priority";
const std::string KEY_CONFIG_SYNC_MCAST_ENDPOINT = "cfg.sync.endpoint";
const std::string KEY_CONFIG_SYNC_IF_ADDRESS = "cfg.sync.ifaddress";
const std::string KEY_CONFIG_SYNC_RECEIVE_PERIOD_MSEC = "cfg.receive.period_msec";

// Synchronisation packets: at least this long, the time at byte 24 as a
// big-endian IEEE-754 double.
constexpr std::size_t SYNC_PACKET_MIN_SIZE = 32;
constexpr std::size_t SYNC_PACKET_TIME_OFFSET = 24;
// Packets taken from the socket without waiting before they are handed over;
// a longer queue is handed over in several steps.
constexpr std::size_t MAX_QUEUED_PACKETS = 16;

// The time carried by a synchronisation packet; false for a packet that is
// too short or whose time is not a finite number.
inline bool DecodeSyncTime(const std::byte* data, std::size_t size, double& t) {
    if (size < SYNC_PACKET_MIN_SIZE) return false;
    std::uint64_t bits = 0;
    std::memcpy(&bits, data + SYNC_PACKET_TIME_OFFSET, sizeof(bits));
    if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap64(bits);
    const double value = std::bit_cast<double>(bits);
    if (!std::isfinite(value)) return false;
    t = value;
    return true;
}

// Thread that receives the synchronisation packets of the timing source and
// hands each time to the notifier's waiters. It joins the group of the
// endpoint on the interface address, or binds the endpoint as it is when the
// address is not a group. A thread that ends on an error posts the
// application's error event, so the state chart sees it. It logs through the
// framework console logger.
template <class Notifier>
class ActivityReceive : public dovran::Activity {
public:
    ActivityReceive(kop::Application& app, Notifier& notifier, const std::string& endpoint,
                    const std::string& if_address, std::int64_t period_ms, int cpu, int priority)
        : dovran::Activity("ActivitySyncReceive", cpu, priority),
          m_app(app),
          m_notifier(&notifier),
          m_endpoint(endpoint),
          m_if_address(if_address),
          m_period(period_ms) {
        KOP_LOG_TRACE_FUNCTION();
    }
    ~ActivityReceive() override {
        KOP_LOG_TRACE_FUNCTION();
        RequestStop();
        WakeReceive();
        JoinThread();
    }

    // A stop ends the receive wait at once, whatever the receive time-out.
    void stop(stagr::Context* context) override {
        RequestStop();
        WakeReceive();
        dovran::Activity::stop(context);
    }

    void Run() override {
        KOP_LOG_TRACE_FUNCTION();
        SetName("Recv_" + getId());
        KOP_LOG(kop::DEBUG, "Activity " << getId() << " running (Thread name " << GetName() << ", CPU " << GetCPU()
                                        << ", Priority " << GetPriority() << ", Timeout " << m_period << " msec).");
        KOP_LOG(kop::DEBUG, "Activity " << getId() << " mcast " << m_endpoint << ", local address " << m_if_address);
        try {
            Receive();
        } catch (const std::exception& e) {
            KOP_LOG(kop::ERROR, e.what());
            // The console logger is off unless asked for: the program's own
            // log (and the health reason taken from it) says why the loops
            // lost their clock.
            LOG4CPLUS_ERROR(log4cplus::Logger::getInstance(m_app.GetModName()),
                            "Activity " << getId() << " ended: " << e.what());
            m_app.GetSMAdapter().PostEvent(std::make_shared<const EventsApp::Error>());
        }
    }

    void Init(dovran::ConfigMap& map) override {
        KOP_LOG_TRACE_FUNCTION();
        SetConfiguredCPU(map.GetInt(KEY_CONFIG_SYNC_RECEIVE_CPU));
        SetConfiguredPriority(map.GetInt(KEY_CONFIG_SYNC_RECEIVE_PRIORITY));
        m_endpoint = map.GetStr(KEY_CONFIG_SYNC_MCAST_ENDPOINT);
        m_if_address = map.GetStr(KEY_CONFIG_SYNC_IF_ADDRESS);
        m_period = map.GetMilliseconds(KEY_CONFIG_SYNC_RECEIVE_PERIOD_MSEC).count();
    }

private:
    void Receive() {
        // A period of 0 would turn the receive wait into a busy loop.
        if (m_period < 1) {
            throw std::runtime_error("ActivityReceive - receive period must be at least 1 msec, got " +
                                     std::to_string(m_period));
        }
        std::string address;
        int port = 0;
        kop::Helper::SplitAddrPort(m_endpoint, address, port);
        wendrik::UdpRxSocketConfig config;
        config.port = static_cast<std::uint16_t>(port);
        config.address = wendrik::Ipv4(address);
        config.multicast = true;
        config.if_address = wendrik::Ipv4(m_if_address);
        wendrik::UdpRxSocket socket(config, std::pmr::get_default_resource());
        const WakeableSocket wakeable(*this, socket.Fd());
        wendrik::vessk::Receiver receiver(wendrik::vessk::ReceiverConfig{}, socket, std::pmr::get_default_resource());

        const auto timeout = std::chrono::nanoseconds(std::chrono::milliseconds(m_period));
        std::uint64_t timeouts = 0;
        // Garbage on the port must neither reach the loops nor flood the log:
        // the first drop is written at once, later ones at most once a second
        // with the count since the previous line.
        kop::CountedWarning dropped;
        const auto drop = [&] {
            dropped.Count();
            if (const std::uint64_t n = dropped.TakeDue()) {
                KOP_LOG(kop::WARNING, "ActivityReceive - Dropped "
                                          << n
                                          << " SYNC msg(s) shorter than 32 bytes or with a time that is "
                                             "not a finite number");
            }
        };
        // A loop of higher priority on this CPU that overran its period kept
        // this thread from receiving: the packets queued meanwhile are handed
        // over together, so the loop wakes with the newest time instead of
        // working through stale ones, one late cycle each.
        std::array<double, MAX_QUEUED_PACKETS> times{};
        while (!IsStopRequested()) {
            std::size_t count = 0;
            bool received = false;
            // Bounded by packets taken, good or not: a flood cannot hold off the stop request.
            for (std::size_t taken = 0; taken < times.size(); ++taken) {
                wendrik::vessk::ReceiveResult result =
                    receiver.ReceivePacket(taken == 0 ? timeout : std::chrono::nanoseconds::zero());
                // A stop woke the wait: no time-out, nothing to hand over.
                if (IsStopRequested()) return;
                if (result.error) throw std::system_error(result.error, "ReceivePacket");
                if (!result.packet) break;
                received = true;
                double t = 0.0;
                if (DecodeSyncTime(result.packet->data, result.packet->size, t)) {
                    times[count++] = t;
                } else {
                    drop();
                }
            }
            if (count > 0) {
                m_notifier->TriggerSync(std::span<const double>(times.data(), count));
                if (timeouts > 0) {
                    KOP_LOG(kop::WARNING, "ActivityReceive - Timeouts waiting for SYNC msg stopped after " << timeouts);
                }
                for (std::size_t i = 0; i < count; ++i) {
                    KOP_LOG(kop::DEBUG1, "ActivityReceive - Trigger SYNC notification with timestamp "
                                             << std::setprecision(15) << times[i] << " (" << CalendarTime(times[i])
                                             << " TAI)");
                }
                timeouts = 0;
            } else if (!received) {
                if (timeouts == 0) {
                    KOP_LOG(kop::WARNING, "ActivityReceive - Timeout waiting for SYNC msg!");
                    timeouts = 1;
                } else if (timeouts < std::numeric_limits<std::uint64_t>::max()) {
                    ++timeouts;
                }
            }
        }
    }

    // The socket of the running receive, known to a stop while it exists.
    class WakeableSocket {
    public:
        WakeableSocket(ActivityReceive& owner, int fd) : m_owner(owner) {
            const std::lock_guard<std::mutex> lock(m_owner.m_socket_mutex);
            m_owner.m_socket_fd = fd;
        }
        ~WakeableSocket() {
            const std::lock_guard<std::mutex> lock(m_owner.m_socket_mutex);
            m_owner.m_socket_fd = -1;
        }
        WakeableSocket(const WakeableSocket&) = delete;
        WakeableSocket& operator=(const WakeableSocket&) = delete;

    private:
        ActivityReceive& m_owner;
    };

    // Shutting the socket down wakes a wait on it, and makes every later one
    // return at once (the system answers "not connected" for a socket that
    // has no peer, and wakes it all the same). A stop requested before the
    // socket exists is seen before the first wait.
    void WakeReceive() {
        const std::lock_guard<std::mutex> lock(m_socket_mutex);
        if (m_socket_fd >= 0) ::shutdown(m_socket_fd, SHUT_RDWR);
    }

    static std::string CalendarTime(double t) {
        const std::time_t s = static_cast<std::time_t>(std::floor(t));
        std::tm parts{};
        gmtime_r(&s, &parts);
        char text[32];
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
        return text;
    }

    kop::Application& m_app;
    Notifier* m_notifier;
    std::string m_endpoint;
    std::string m_if_address;
    std::int64_t m_period;
    std::mutex m_socket_mutex;  // guards m_socket_fd
    int m_socket_fd = -1;
};

}  // namespace m1::ribbek
