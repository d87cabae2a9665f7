#pragma once

#include "bex/future.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace orv::bex::rr {

// Outcome of one request: a value (serialised, with its message type for raw
// messages) or an error with its description.
struct Reply {
    bool error = false;
    std::string type;
    std::string data;

    static Reply Value(std::string data, std::string type = {}) { return Reply{false, std::move(type), std::move(data)}; }
    static Reply Error(std::string description) { return Reply{true, {}, std::move(description)}; }
};

// The description an error reply carries for an exception.
std::string DescribeException(const std::exception_ptr& error);

// A reply that may still be on its way: a ready reply, or the future of a
// service's result with the conversion that makes the reply of it. An
// exception carried by the future becomes an error reply.
class PendingReply {
public:
    PendingReply(Reply ready) : m_ready(std::move(ready)) {}  // NOLINT: a ready reply is a pending one

    template <typename T, typename Convert>
    PendingReply(future<T> result, Convert convert)
        : m_waiting(std::make_unique<Waiting<T, Convert>>(std::move(result), std::move(convert))) {}

    bool IsReady() const { return !m_waiting || m_waiting->IsReady(); }
    // True when ready within the time.
    bool WaitFor(std::chrono::milliseconds time) const { return !m_waiting || m_waiting->WaitFor(time); }
    // Waits when not ready; called once.
    Reply Get() {
        if (!m_waiting) {
            return std::move(m_ready);
        }
        try {
            return m_waiting->Get();
        } catch (...) {
            return Reply::Error(DescribeException(std::current_exception()));
        }
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual bool IsReady() const = 0;
        virtual bool WaitFor(std::chrono::milliseconds time) const = 0;
        virtual Reply Get() = 0;
    };
    template <typename T, typename Convert>
    struct Waiting : Base {
        Waiting(future<T> f, Convert c) : result(std::move(f)), convert(std::move(c)) {}
        bool IsReady() const override { return result.is_ready(); }
        bool WaitFor(std::chrono::milliseconds time) const override {
            return result.wait_for(boost::chrono::milliseconds(time.count())) == boost::future_status::ready;
        }
        Reply Get() override { return convert(result.get()); }
        mutable future<T> result;
        Convert convert;
    };

    Reply m_ready;
    std::unique_ptr<Base> m_waiting;
};

// Serves one operation of a service. Runs on the server's thread, so it must
// only hand the work on and return; a pending reply may be completed later
// from any thread. A thrown exception becomes an error reply with its
// description.
using Handler = std::function<PendingReply(const std::string& operation, const std::string& payload)>;

// Base of every service implementation registered with a server.
class RrEntity {
public:
    virtual ~RrEntity() = default;
};

}  // namespace orv::bex::rr
