/*
 * Each command builds the request for its event from the given payload, takes the request's reply
 * future and posts the event to the state-machine adapter. The call returns as soon as the event
 * is posted; the caller waits on the future for the reply text.
 */
#include "quor/stdCmds.hpp"

#include "quor/eventsApp.hpp"
#include "koprt/smAdapter.hpp"

#include <memory>

namespace kop {

namespace {

// The event keeps the request's promise alive until it is answered or dropped.
template <class E, class... Payload>
boost::future<std::string> Post(SMAdapter& sm, const Payload&... payload) {
    typename E::RequestType request(payload...);
    // The future is taken from the request before the event is built from it and posted.
    boost::future<std::string> reply = request.GetReplyFuture();
    sm.PostEvent(std::make_shared<const E>(request));
    return reply;
}

}  // namespace

// These commands carry no payload.
boost::future<std::string> StdCmds::Init() { return Post<EventsStd::Init>(m_sm); }
boost::future<std::string> StdCmds::Stop() { return Post<EventsStd::Stop>(m_sm); }
boost::future<std::string> StdCmds::Reset() { return Post<EventsStd::Reset>(m_sm); }
boost::future<std::string> StdCmds::Enable() { return Post<EventsStd::Enable>(m_sm); }
boost::future<std::string> StdCmds::Disable() { return Post<EventsStd::Disable>(m_sm); }
boost::future<std::string> StdCmds::GetState() { return Post<EventsStd::GetState>(m_sm); }
boost::future<std::string> StdCmds::GetStatus() { return Post<EventsStd::GetStatus>(m_sm); }
boost::future<std::string> StdCmds::GetVersion() { return Post<EventsStd::GetVersion>(m_sm); }
boost::future<std::string> StdCmds::Exit() { return Post<EventsStd::Exit>(m_sm); }
// SetLogLevel, GetConfig and SetConfig pass their one argument on as the request's payload.
boost::future<std::string> StdCmds::SetLogLevel(const LogInfo& info) { return Post<EventsStd::SetLogLevel>(m_sm, info); }

boost::future<std::string> AppCmds::GetConfig(const std::string& key) {
    return Post<EventsApp::GetConfig>(m_sm, key);
}

boost::future<std::string> AppCmds::SetConfig(const std::string& assignment) {
    return Post<EventsApp::SetConfig>(m_sm, assignment);
}

}  // namespace kop
