/*
 * Holds the promise of a command's one reply next to its payload. ReplyPromise makes a shared
 * boost::promise when constructed; GetReplyFuture hands its future to the waiting side, and
 * SetReplyValue or SetException fulfils it. Request adds the payload, and Request<R, void> serves
 * commands that have none. A second answer makes the promise throw promise_already_satisfied,
 * which AlreadyAnswered logs at ERROR and turns into kop::Exception.
 */
#pragma once

#include "bex/future.hpp"
#include "kop/assert.hpp"
#include "kop/exceptionBuilder.hpp"
#include "kop/frameworkLogger.hpp"
#include "kop/logger.hpp"

#include <log4cplus/loggingmacros.h>

#include <memory>

namespace kop::tav {

namespace detail {

// Shared by both forms of Request: one promise, answered at most once.
template <typename R>
class ReplyPromise {
public:
    orv::bex::future<R> GetReplyFuture() const {
        M1_LOG_ENTRY(kop::GetLogger());
        // When the assertion fails, an empty future is returned instead of dereferencing
        // m_promise.
        if (!KOP_ASSERT(m_promise)) {
            return {};
        }
        return m_promise->get_future();
    }

    void SetReplyValue(const R& reply) const {
        M1_LOG_ENTRY(kop::GetLogger());
        if (!KOP_ASSERT(m_promise)) {
            return;
        }
        try {
            // On a promise already fulfilled, boost throws promise_already_satisfied, caught
            // below.
            m_promise->set_value(reply);
        } catch (const boost::promise_already_satisfied&) {
            AlreadyAnswered(__FILE__, __LINE__, "SetReplyValue");
        }
    }

    template <typename T>
    void SetException(const T& exception) const {
        M1_LOG_ENTRY(kop::GetLogger());
        if (!KOP_ASSERT(m_promise)) {
            return;
        }
        try {
            m_promise->set_exception(exception);
        } catch (const boost::promise_already_satisfied&) {
            AlreadyAnswered(__FILE__, __LINE__, "SetException");
        }
    }

private:
    // Marked noreturn because it always throws, so neither setter returns normally after a second
    // answer.
    [[noreturn]] static void AlreadyAnswered(const char* file, int line, const char* function) {
        static const std::string message = "Reply or Exception was already sent.";
        LOG4CPLUS_ERROR(kop::GetLogger(), message);
        throw kop::CreateExceptionObject<kop::Exception>(file, line, function, message);
    }

    // Held through shared_ptr so that copies of a Request fulfil one promise.
    std::shared_ptr<boost::promise<R>> m_promise = std::make_shared<boost::promise<R>>();
};

}  // namespace detail

// A command's payload with the promise of its one reply. Copies share the
// promise, so an answer through any copy is the request's answer.
template <typename R, typename P>
class Request : public detail::ReplyPromise<R> {
public:
    explicit Request(const P& payload) : m_payload(payload) { M1_LOG_ENTRY(kop::GetLogger()); }

    const P& GetRequestPayload() const {
        M1_LOG_ENTRY(kop::GetLogger());
        return m_payload;
    }

private:
    P m_payload;
};

// Specialization for a void payload: it keeps only the promise, with no payload member or
// accessor.
template <typename R>
class Request<R, void> : public detail::ReplyPromise<R> {
public:
    Request() { M1_LOG_ENTRY(kop::GetLogger()); }
};

}  // namespace kop::tav
