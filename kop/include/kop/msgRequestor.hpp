/*
 * Lets callers exchange Protocol Buffers messages over a raw requestor that carries only a type
 * name and bytes. Send serializes the request and names it by its descriptor. The raw layer's
 * completion comes back through Callback, which turns it into one call of the user's callback with
 * an error code and a reply object.
 */
#pragma once

#include "koprt/assert.hpp"
#include "bex/errorCategory.hpp"
#include "koprt/frameworkLogger.hpp"
#include "koprt/helper.hpp"
#include "kop/logger.hpp"
#include "bex/msgRequestorRaw.hpp"

#include <boost/asio/io_context.hpp>
#include <log4cplus/loggingmacros.h>

#include <cstddef>
#include <functional>
#include <string>
#include <system_error>

namespace kop {

// Typed request client over the raw one: TYPEREQ and TYPEREP are Protocol
// Buffers messages; the request goes out under TYPEREQ's full type name, and
// only a reply under TYPEREP's counts (UnexpectedType otherwise).
template <typename TYPEREQ, typename TYPEREP>
class MsgRequestor {
public:
    using ReplyCallback = std::function<void(const std::error_code&, TYPEREP)>;

    // The handler given to the raw requestor captures this, so the object must keep one address;
    // copy and assignment are deleted for that reason.
    MsgRequestor(const std::string& endpoint, const std::string& identity, boost::asio::io_context& io,
                 ReplyCallback callback)
        : m_raw(endpoint, identity, io,
                [this](const std::error_code& error, const std::string& replyType, const void* data,
                       std::size_t size) { Callback(error, replyType, data, size); }),
          m_callback(std::move(callback)) {
        M1_LOG_ENTRY(GetLogger());
    }
    virtual ~MsgRequestor() = default;
    MsgRequestor(const MsgRequestor&) = delete;
    MsgRequestor& operator=(const MsgRequestor&) = delete;

    // 0 when nothing was sent.
    std::size_t Send(const TYPEREQ& request, long timeoutMs) {
        M1_LOG_ENTRY(GetLogger());
        const auto* descriptor = TYPEREQ::descriptor();
        // Both early returns give 0, the same as nothing sent; otherwise the result is whatever
        // the raw Send reports.
        if (!::kop::Assert(descriptor != nullptr, __FILE__, __func__, __LINE__)) return 0;
        const std::string type = descriptor->full_name();
        std::string payload;
        if (!request.SerializeToString(&payload)) {
            LOG4CPLUS_ERROR(GetLogger(), "Failed serializing to string payload type <" << type << ">");
            return 0;
        }
        return m_raw.Send(type, payload, timeoutMs);
    }

private:
    // Each path calls m_callback exactly once; on every failure the reply passed is a
    // default-constructed TYPEREP, so callers must test the error before the reply.
    void Callback(const std::error_code& error, const std::string& replyType, const void* data, std::size_t size) {
        if (error) {
            m_callback(error, TYPEREP{});
            return;
        }
        // The type name is compared before parsing, so bytes of another message type are never
        // parsed as TYPEREP.
        if (replyType != TYPEREP::descriptor()->full_name()) {
            LOG4CPLUS_ERROR(GetLogger(), "Reply of type <" << Helper::Excerpt(replyType) << "> where <"
                                                           << TYPEREP::descriptor()->full_name() << "> was expected");
            m_callback(MakeErrorCode(RequestError::UNEXPECTED_TYPE), TYPEREP{});
            return;
        }
        TYPEREP reply;
        if (!reply.ParseFromArray(data, static_cast<int>(size))) {
            LOG4CPLUS_ERROR(GetLogger(), "Failed to parse reply type <" << Helper::Excerpt(replyType) << ">");
            m_callback(MakeErrorCode(RequestError::PARSE_ERROR), TYPEREP{});
            return;
        }
        // A zero code in the system category tests false, so callers see success through a plain
        // if (error).
        m_callback(std::error_code(0, std::system_category()), std::move(reply));
    }

    MsgRequestorRaw m_raw;
    ReplyCallback m_callback;
};

}  // namespace kop
