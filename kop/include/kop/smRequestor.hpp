/*
 * Adapts the typed requestor to a state machine. The reply callback stores the reply and posts a
 * clone of a prepared event to the adapter. The chart learns the outcome from the event and reads
 * the data afterwards through GetReplyPayload.
 */
#pragma once

#include "koprt/anyEvent.hpp"
#include "bex/errorCategory.hpp"
#include "koprt/frameworkLogger.hpp"
#include "kop/logger.hpp"
#include "kop/msgRequestor.hpp"
#include "koprt/smAdapter.hpp"

#include <boost/asio/io_context.hpp>
#include <log4cplus/loggingmacros.h>

#include <cstddef>
#include <memory>
#include <string>
#include <system_error>

namespace kop {

using UniqueEvent = std::unique_ptr<AnyEvent>;

// Request client whose outcome reaches the state chart as an event: the
// time-out event when no reply came in time, the reply event otherwise (a
// failed request brings an empty reply).
template <typename TYPEREQ, typename TYPEREP>
class SMRequestor {
public:
    // The two events are prototypes owned here; each outcome posts a fresh clone, so one requestor
    // can signal any number of times.
    SMRequestor(const std::string& endpoint, const std::string& identity, boost::asio::io_context& io,
                SMAdapter& adapter, UniqueEvent replyEvent, UniqueEvent timeoutEvent)
        : m_requestor(endpoint, identity, io,
                      [this](const std::error_code& error, TYPEREP reply) { ReplyHandler(error, std::move(reply)); }),
          m_adapter(adapter),
          m_reply_event(std::move(replyEvent)),
          m_timeout_event(std::move(timeoutEvent)) {
        M1_LOG_ENTRY(GetLogger());
    }
    virtual ~SMRequestor() = default;
    SMRequestor(const SMRequestor&) = delete;
    SMRequestor& operator=(const SMRequestor&) = delete;

    std::size_t Send(const TYPEREQ& request, long timeoutMs) {
        M1_LOG_ENTRY(GetLogger());
        return m_requestor.Send(request, timeoutMs);
    }

    // Returns the last reply stored by ReplyHandler, default-constructed before the first one; a
    // time-out leaves it unchanged.
    const TYPEREP& GetReplyPayload() const {
        M1_LOG_ENTRY(GetLogger());
        return m_reply;
    }

private:
    void ReplyHandler(const std::error_code& error, TYPEREP reply) {
        // Only the time-out code selects the time-out event. Every other error falls through,
        // stores the default reply passed by MsgRequestor and fires the reply event.
        if (error == MakeErrorCode(RequestError::TIMEOUT)) {
            LOG4CPLUS_DEBUG(GetLogger(), "Triggering timeout event.");
            m_adapter.ProcessEvent(std::shared_ptr<const AnyEvent>(m_timeout_event->Clone()));
            return;
        }
        LOG4CPLUS_DEBUG(GetLogger(), "Triggering OK reply event.");
        m_reply = std::move(reply);
        m_adapter.ProcessEvent(std::shared_ptr<const AnyEvent>(m_reply_event->Clone()));
    }

    MsgRequestor<TYPEREQ, TYPEREP> m_requestor;
    SMAdapter& m_adapter;
    UniqueEvent m_reply_event;
    UniqueEvent m_timeout_event;
    TYPEREP m_reply;
};

}  // namespace kop
