#pragma once

#include "koprt/assert.hpp"
#include "tavbase/exceptionBuilder.hpp"
#include "koprt/frameworkLogger.hpp"

#include <boost/thread/future.hpp>
#include <log4cplus/loggingmacros.h>

#include <memory>

namespace kop::tav {

namespace detail {

// Answers a promise once; a second answer is refused so that the first stands.
template <class Promise, class Answer>
void AnswerOnce(Promise& promise, Answer&& answer, const char* file, int line, const char* function) {
    try {
        answer(promise);
    } catch (const boost::promise_already_satisfied&) {
        LOG4CPLUS_ERROR(GetLogger(), "Reply or Exception was already sent.");
        throw CreateExceptionObject<Exception>(file, line, function, "Reply or Exception was already sent.");
    }
}

}  // namespace detail

// The promise of a command's one reply. Copies share it.
template <class R>
class ReplyPromise {
public:
    ReplyPromise() : m_promise(std::make_shared<boost::promise<R>>()) {}

    boost::future<R> GetReplyFuture() const {
        LOG4CPLUS_TRACE(GetLogger(), __FILE__ << " " << __func__ << " " << __LINE__);
        KOP_ASSERT(m_promise);
        return m_promise->get_future();
    }

    void SetReplyValue(const R& reply) const {
        LOG4CPLUS_TRACE(GetLogger(), __FILE__ << " " << __func__ << " " << __LINE__);
        if (!KOP_ASSERT(m_promise)) return;
        detail::AnswerOnce(*m_promise, [&](boost::promise<R>& p) { p.set_value(reply); }, __FILE__, __LINE__,
                           "SetReplyValue");
    }

    template <class T>
    void SetException(const T& error) const {
        LOG4CPLUS_TRACE(GetLogger(), __FILE__ << " " << __func__ << " " << __LINE__);
        if (!KOP_ASSERT(m_promise)) return;
        detail::AnswerOnce(*m_promise, [&](boost::promise<R>& p) { p.set_exception(boost::copy_exception(error)); },
                           __FILE__, __LINE__, "SetException");
    }

private:
    std::shared_ptr<boost::promise<R>> m_promise;
};

// A command's payload with the promise of its one reply. Copies share the
// promise (and a shared-pointer payload).
template <class R, class P>
class Request : public ReplyPromise<R> {
public:
    explicit Request(const P& payload) : m_payload(payload) {
        LOG4CPLUS_TRACE(GetLogger(), __FILE__ << " " << __func__ << " " << __LINE__);
    }

    const P& GetRequestPayload() const {
        LOG4CPLUS_TRACE(GetLogger(), __FILE__ << " " << __func__ << " " << __LINE__);
        return m_payload;
    }

private:
    P m_payload;
};

// A request without payload.
template <class R>
class Request<R, void> : public ReplyPromise<R> {
public:
    Request() { LOG4CPLUS_TRACE(GetLogger(), __FILE__ << " " << __func__ << " " << __LINE__); }
};

}  // namespace kop::tav
