/*
 * Implements the "M1Fyr" commands by turning each call into an event posted to the state machine
 * and returning the future of its reply. Payloads are cloned into the event, ResetFigRef passes
 * its type string, and StopRec posts no payload. The future resolves when the request is answered.
 */
#include "m1/fyrctr/commands/cmdsImpl.hpp"

#include "kop/logger.hpp"
#include "m1/fyrctr/commands/fyrCtrEvents.hpp"
#include "m1/fyrctr/config/logger.hpp"

namespace m1::fyrctr {

namespace {

// The event owns a copy of the payload: the caller's object is not referred
// to afterwards.
template <class T>
std::shared_ptr<T> Copy(const std::shared_ptr<T>& payload) {
    // A null payload becomes a default-constructed T, so the action sees defaults. The pointer
    // clone returns is owned by the new shared_ptr.
    return payload ? std::shared_ptr<T>(payload->clone()) : std::make_shared<T>();
}

// Posts first and takes the future after: the event held here keeps the
// promise alive even when the action has already answered.
template <class E, class... Payload>
orv::bex::future<std::string> Post(kop::SMAdapter& adapter, const Payload&... payload) {
    // The request is built from the given payload arguments; for StopRec there are none.
    const auto event = std::make_shared<const E>(typename E::RequestType(payload...));
    adapter.PostEvent(event);
    return event->GetRequest().GetReplyFuture();
}

}  // namespace

CmdsImpl::CmdsImpl(kop::SMAdapter& adapter) : m_adapter(adapter) { M1_LOG_ENTRY(GetLogger()); }

CmdsImpl::~CmdsImpl() { M1_LOG_ENTRY(GetLogger()); }

orv::bex::future<std::string> CmdsImpl::LoadData(const std::shared_ptr<telvar::DataInfo>& info) {
    M1_LOG_ENTRY(GetLogger());
    return Post<FyrCtrEvents::LoadData>(m_adapter, Copy(info));
}

orv::bex::future<std::string> CmdsImpl::SaveData(const std::shared_ptr<telvar::DataInfo>& info) {
    M1_LOG_ENTRY(GetLogger());
    return Post<FyrCtrEvents::SaveData>(m_adapter, Copy(info));
}

orv::bex::future<std::string> CmdsImpl::StartRec(const std::shared_ptr<telvar::StartRecInfo>& info) {
    M1_LOG_ENTRY(GetLogger());
    return Post<FyrCtrEvents::StartRec>(m_adapter, Copy(info));
}

orv::bex::future<std::string> CmdsImpl::StopRec() {
    M1_LOG_ENTRY(GetLogger());
    return Post<FyrCtrEvents::StopRec>(m_adapter);
}

orv::bex::future<std::string> CmdsImpl::StartMod(const std::shared_ptr<telvar::StartModInfo>& info) {
    M1_LOG_ENTRY(GetLogger());
    return Post<FyrCtrEvents::StartMod>(m_adapter, Copy(info));
}

orv::bex::future<std::string> CmdsImpl::StopMod(const std::shared_ptr<telvar::StopModInfo>& info) {
    M1_LOG_ENTRY(GetLogger());
    return Post<FyrCtrEvents::StopMod>(m_adapter, Copy(info));
}

orv::bex::future<std::string> CmdsImpl::SetFigRef(const std::shared_ptr<telvar::FigRef>& ref) {
    M1_LOG_ENTRY(GetLogger());
    return Post<FyrCtrEvents::SetFigRef>(m_adapter, Copy(ref));
}

orv::bex::future<std::string> CmdsImpl::ResetFigRef(const std::string& type) {
    M1_LOG_ENTRY(GetLogger());
    // Only the type string goes into the request.
    return Post<FyrCtrEvents::ResetFigRef>(m_adapter, type);
}

orv::bex::future<std::string> CmdsImpl::SetFigOffset(const std::shared_ptr<telvar::FigOffset>& offset) {
    M1_LOG_ENTRY(GetLogger());
    return Post<FyrCtrEvents::SetFigOffset>(m_adapter, Copy(offset));
}

}  // namespace m1::fyrctr
