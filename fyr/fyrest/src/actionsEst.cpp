/*
 * Runs the periodic status query of the three peers as chart actions on the event loop. A
 * QueryStatus event from m_timer starts a cycle that builds one requestor per peer with a
 * non-empty endpoint, each bound to that peer's reply and time-out events by its index in Peers().
 * StatusReply and StatusTimeout map the current event back to a peer name, and a reply is stored
 * in DataContext through UpdateMeas. Answers are counted until they match the requests sent, and
 * then the timer is installed again. m_requestors, m_sent and m_answered are shared by these
 * actions and reset at the start of each cycle.
 */
#include "m1/fyrest/actionsEst.hpp"

#include "koprt/helper.hpp"
#include "kop/logger.hpp"
#include "koprt/smEvent.hpp"
#include "m1/fyrest/constants.hpp"
#include "m1/fyrest/dataContext.hpp"
#include "m1/fyrest/fyrEstEvents.hpp"
#include "m1/fyrest/logger.hpp"

#include <log4cplus/loggingmacros.h>

#include <array>
#include <chrono>
#include <exception>

namespace m1::fyrest {

namespace {

struct Peer {
    const std::string& name;
    const std::string& key;
};

// A function-local static is built on its first call, so its references are bound when the table
// is first used, not during static initialization.
const std::array<Peer, 3>& Peers() {
    static const std::array<Peer, 3> PEERS = {{{PEER_HALVIX, KEY_CFG_HALVIX_ENDPOINT},
                                               {PEER_ORMTESK, KEY_CFG_ORMTESK_ENDPOINT},
                                               {PEER_QUENNAL, KEY_CFG_QUENNAL_ENDPOINT}}};
    return PEERS;
}

// Maps the current event to a peer by position: E0 is Halvix, E1 Ormtesk and E2 Quennal, the same
// order as Peers(). An event of any other type yields an empty name.
template <class E0, class E1, class E2>
std::string PeerOfEvent(stagr::Context* context) {
    if (kop::GetCurrentEvent<E0>(context) != nullptr) return PEER_HALVIX;
    if (kop::GetCurrentEvent<E1>(context) != nullptr) return PEER_ORMTESK;
    if (kop::GetCurrentEvent<E2>(context) != nullptr) return PEER_QUENNAL;
    return "";
}

// The event of peer `index` among E0, E1, E2.
template <class E0, class E1, class E2>
kop::UniqueEvent EventOf(std::size_t index) {
    // Any index above 1 yields E2; QueryStatus passes only the indexes of Peers(), which has three
    // entries.
    if (index == 0) return std::make_unique<E0>();
    if (index == 1) return std::make_unique<E1>();
    return std::make_unique<E2>();
}

kop::UniqueEvent ReplyEvent(std::size_t index) {
    return EventOf<FyrEstEvents::StatusReply0, FyrEstEvents::StatusReply1, FyrEstEvents::StatusReply2>(index);
}

kop::UniqueEvent TimeoutEvent(std::size_t index) {
    return EventOf<FyrEstEvents::StatusTimeout0, FyrEstEvents::StatusTimeout1, FyrEstEvents::StatusTimeout2>(index);
}

// Steady-clock time in fractional seconds: a count of 2,500,000,000 ns gives 2.5.
double MonotonicSeconds() {
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                   .count()) /
           1e9;
}

}  // namespace

ActionsEst::ActionsEst(quor::app::Application& app, DataContext& data)
    : quor::app::ActionGroup("ActionsEst"),
      m_app(app),
      m_data(data),
      m_timer(app.GetIoContext(), app.GetSMAdapter(), std::make_shared<FyrEstEvents::QueryStatus>()) {
    M1_LOG_ENTRY(GetLogger());
    // Every peer is seeded as UNKNOWN at 0.0, so the estimator sees all three peers from the
    // start.
    InitMeas();
}

ActionsEst::~ActionsEst() {
    M1_LOG_ENTRY(GetLogger());
    m_requestors.clear();
}

void ActionsEst::InitMeas() {
    M1_LOG_ENTRY(GetLogger());
    for (const Peer& peer : Peers()) m_data.UpdateMeas(peer.name, {"UNKNOWN", 0.0});
}

void ActionsEst::Initialize() {
    M1_LOG_ENTRY(GetLogger());
    // Resets the measures again, so a re-initialised chart starts from UNKNOWN for every peer.
    InitMeas();
}

void ActionsEst::Configure(const std::vector<std::string>&) { M1_LOG_ENTRY(GetLogger()); }

void ActionsEst::QueryInstall(stagr::Context*) {
    M1_LOG_ENTRY(GetLogger());
    m_timer.Install(QUERY_PERIOD_MS);
    LOG4CPLUS_DEBUG(GetLogger(), "QueryStatus timer installed with period " << QUERY_PERIOD_MS << " ms");
}

void ActionsEst::QueryCancel(stagr::Context*) {
    M1_LOG_ENTRY(GetLogger());
    m_timer.Cancel();
    LOG4CPLUS_DEBUG(GetLogger(), "QueryStatus timer cancelled.");
}

void ActionsEst::QueryStatus(stagr::Context* context) {
    M1_LOG_ENTRY(GetLogger());
    // The previous cycle's requests are dropped with their requestors and never answered.
    m_requestors.clear();
    std::map<std::string, std::string> endpoints;
    // One peer's failure (an unreadable key, an endpoint the client refuses)
    // must not keep the others from being asked.
    for (std::size_t i = 0; i < Peers().size(); ++i) {
        const Peer& peer = Peers()[i];
        try {
            const std::string endpoint = m_data.GetConfig().GetParam<std::string>(peer.key);
            // An empty endpoint is the default for each peer and means the peer is not asked this
            // cycle; it keeps its stored measure.
            if (endpoint.empty()) continue;
            // The index i picks the event pair, so the reply of Peers()[i] arrives as
            // StatusReply<i> and PeerOfEvent maps it back to the same name.
            m_requestors[peer.name] = std::make_unique<Requestor>(
                endpoint, kop::Helper::CreateIdentity(), m_app.GetIoContext(), m_app.GetSMAdapter(), ReplyEvent(i),
                TimeoutEvent(i));
            // Kept only for the debug line after a successful send.
            endpoints[peer.name] = endpoint;
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR(GetLogger(), "Error sending m1.ReqStatus command to: " << peer.name << ": " << e.what());
        }
    }
    // Reset after the requestors are built. m_sent counts only the requests that went out, and
    // CountAnswer compares against it.
    m_answered = 0;
    m_sent = 0;
    const m1::ReqStatus request;
    for (const auto& [name, requestor] : m_requestors) {
        try {
            // A zero return from Send is treated as a failed send, and that peer does not add to
            // m_sent.
            if (requestor->Send(request, REQUEST_TIMEOUT_MS) == 0) {
                LOG4CPLUS_ERROR(GetLogger(), "Error sending m1.ReqStatus command to: " << name);
                continue;
            }
            LOG4CPLUS_DEBUG(GetLogger(), "Sent m1.ReqStatus command to: " << name << " (" << endpoints[name] << ")");
            ++m_sent;
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR(GetLogger(), "Error sending m1.ReqStatus command to: " << name << ": " << e.what());
        }
    }
    // CountAnswer reinstalls the timer only when m_answered reaches m_sent, so with nothing sent
    // the timer is installed here. With all three endpoints empty, this retries every
    // QUERY_PERIOD_MS.
    if (m_sent == 0) {
        LOG4CPLUS_WARN(GetLogger(), "Not able to send any command or destination endpoint not configure,"
                                    "reinstall the timer and try again later.");
        QueryInstall(context);
    }
}

void ActionsEst::StatusReply(stagr::Context* context) {
    M1_LOG_ENTRY(GetLogger());
    const std::string name = GetAppNameFromEventType(true, context);
    // The lookup is skipped for an empty name. A name not in m_requestors was not asked this
    // cycle, so it is logged and not stored.
    const auto it = name.empty() ? m_requestors.end() : m_requestors.find(name);
    if (name.empty()) {
        LOG4CPLUS_ERROR(GetLogger(), "Invalid last event.");
    } else if (it == m_requestors.end()) {
        LOG4CPLUS_ERROR(GetLogger(), "Reply from " << name << " without a request in this cycle.");
    } else {
        // A failed request brings an empty reply: the empty state, stamped now.
        const std::string state = it->second->GetReplyPayload().state();
        LOG4CPLUS_DEBUG(GetLogger(), "Received reply: <" << kop::Helper::Excerpt(state)
                                                          << "> for m1.ReqStatus command from: " << name);
        // The time stored is the local receive time on the steady clock, not a time taken from the
        // reply.
        m_data.UpdateMeas(name, {state, MonotonicSeconds()});
    }
    // Counted on every branch, including an unmapped event, so m_answered keeps pace with the
    // events that arrive.
    CountAnswer(context);
}

void ActionsEst::StatusTimeout(stagr::Context* context) {
    M1_LOG_ENTRY(GetLogger());
    const std::string name = GetAppNameFromEventType(false, context);
    if (name.empty()) {
        LOG4CPLUS_ERROR(GetLogger(), "Invalid last event.");
    } else {
        // The peer keeps its last answer and its time.
        LOG4CPLUS_TRACE(GetLogger(), "Received TIMEOUT for m1.ReqStatus command for: " << name);
    }
    // A time-out counts toward the cycle just like a reply, so one silent peer does not stall the
    // next cycle.
    CountAnswer(context);
}

// reply selects which event family to test; the peer is found by which of its three event types is
// current.
std::string ActionsEst::GetAppNameFromEventType(bool reply, stagr::Context* context) {
    M1_LOG_ENTRY(GetLogger());
    if (reply) {
        return PeerOfEvent<FyrEstEvents::StatusReply0, FyrEstEvents::StatusReply1, FyrEstEvents::StatusReply2>(
            context);
    }
    return PeerOfEvent<FyrEstEvents::StatusTimeout0, FyrEstEvents::StatusTimeout1, FyrEstEvents::StatusTimeout2>(
        context);
}

void ActionsEst::CountAnswer(stagr::Context* context) {
    ++m_answered;
    // The test is equality, not >=. With m_sent of 2, the second answer installs the timer, and
    // any further answer in the same cycle pushes m_answered past m_sent without installing it
    // again.
    if (m_answered == m_sent) QueryInstall(context);
}

}  // namespace m1::fyrest
