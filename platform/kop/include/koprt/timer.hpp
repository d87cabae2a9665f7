#pragma once

#include "koprt/anyEvent.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>

namespace kop {

class SMAdapter;

// One-shot timer on the event loop that hands its event to the state machine.
// Install, Cancel and destruction belong to the event-loop thread.
class Timer {
public:
    Timer(boost::asio::io_context& io, SMAdapter& adapter, std::shared_ptr<const AnyEvent> event);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Fires once after `ms` milliseconds; installing again replaces a pending expiry.
    void Install(long ms);
    void Cancel();

private:
    boost::asio::steady_timer m_timer;
    SMAdapter& m_adapter;
    std::shared_ptr<const AnyEvent> m_event;
    std::shared_ptr<unsigned long> m_generation = std::make_shared<unsigned long>(0);
};

}  // namespace kop
