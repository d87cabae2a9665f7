#include "koprt/timer.hpp"

#include "koprt/smAdapter.hpp"

#include <chrono>

namespace kop {

Timer::Timer(boost::asio::io_context& io, SMAdapter& adapter, std::shared_ptr<const AnyEvent> event)
    : m_timer(io), m_adapter(adapter), m_event(std::move(event)) {}

Timer::~Timer() { Cancel(); }

void Timer::Install(long ms) {
    // An expiry already queued when the timer is re-installed, cancelled or
    // destroyed must not fire: it finds the generation changed.
    const unsigned long generation = ++*m_generation;
    m_timer.expires_after(std::chrono::milliseconds(ms));
    m_timer.async_wait([current = m_generation, generation, adapter = &m_adapter,
                        event = m_event](const boost::system::error_code& ec) {
        if (!ec && *current == generation) adapter->ProcessEvent(event);
    });
}

void Timer::Cancel() {
    ++*m_generation;
    m_timer.cancel();
}

}  // namespace kop
