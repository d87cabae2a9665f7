/*
 * Implements the estimator thread as a periodic activity. start reads the period and topic
 * endpoint on the calling thread, and Begin builds the publisher, sample and header. Each Cycle
 * turns a copy of the peer map into one StateVar, which is published and written to the online
 * database, and End releases what Begin made. Estimate combines three static helpers:
 * ComputeOpState gives the value, ComputeTimestamp the time and quality, and BuildDesc the text
 * for the three peers in fixed order. A configuration error caught in start is kept and thrown
 * again in Begin, on the activity's own run.
 */
#include "m1/fyrest/activityEstimate.hpp"

#include "bex/uri.hpp"
#include "koprt/helper.hpp"
#include "quor/eventsApp.hpp"
#include "tavbase/exceptionBuilder.hpp"
#include "kop/logger.hpp"
#include "m1/fyrest/constants.hpp"
#include "m1/fyrest/logger.hpp"

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

namespace m1::fyrest {

namespace {

// Peer states are compared verbatim, so any other state, UNKNOWN or empty included, counts as
// neither running, idle nor error.
const std::string STATE_RUNNING = "RUNNING/STATE";
const std::string STATE_IDLE = "IDLE/STATE";
const std::string STATE_ERROR = "ERROR/STATE";

// %f prints six decimals, so 12.5 becomes "12.500000"; snprintf cuts a longer text to the buffer
// rather than overflowing it.
std::string Seconds(double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

}  // namespace

// CPU and priority are read once, at construction, while the period and endpoint are read again by
// each start.
ActivityEstimate::ActivityEstimate(const std::string& name, quor::app::Application& app, DataContext& data)
    : PeriodicActivity("ActivityEstimate", log4cplus::Logger::getInstance(LOGGER_NAME + ".ActivityEstimate"), name,
                       data.GetConfig().GetParam<int>(KEY_CFG_ESTIMATE_CPU),
                       data.GetConfig().GetParam<int>(KEY_CFG_ESTIMATE_PRIORITY)),
      m_app(app),
      m_data(data) {
    M1_LOG_ENTRY(m_logger);
}

ActivityEstimate::~ActivityEstimate() {
    M1_LOG_ENTRY(GetLogger());
    // Stops the activity with no context before the members and references go away.
    stop(nullptr);
}

void ActivityEstimate::start(stagr::Context* context) {
    M1_LOG_ENTRY(m_logger);
    // Configuration is read again only when the activity is not running, so a start on a running
    // activity leaves the period and endpoint unchanged.
    if (!IsRunning()) {
        m_config_error.clear();
        try {
            m_period_msec = m_data.GetConfig().GetParam<int>(KEY_CFG_ESTIMATE_PERIOD_MSEC);
            m_endpoint = m_data.GetConfig().GetParam<std::string>(KEY_CFG_STATE_VAR_ENDPOINT);
        } catch (const std::exception& e) {
            // Kept rather than raised, so the base start still runs and the failure surfaces in
            // Begin.
            m_config_error = e.what();
        }
    }
    quor::app::Activity::start(context);
}

void ActivityEstimate::Initialize() { M1_LOG_ENTRY(m_logger); }

void ActivityEstimate::Configure(const std::vector<std::string>&) { M1_LOG_ENTRY(m_logger); }

// Posts an application Error event, so the state machine learns the run failed.
void ActivityEstimate::OnRunFailed() { m_app.GetSMAdapter().PostEvent(std::make_shared<EventsApp::Error>()); }

void ActivityEstimate::Begin() {
    // A non-empty message from start aborts the run before any publisher is made.
    if (!m_config_error.empty()) KOP_THROW(m_config_error);
    // 0 or below: the passes follow each other without a pause.
    SetPace(kop::Pace::AFTER_CYCLE, std::chrono::milliseconds(m_period_msec));
    const std::map<std::string, std::string> qos = {{"dds.qos.profile.name.publisher", "Default_Publisher"},
                                                    {"dds.qos.profile.name.writer", "Default_Writer"},
                                                    {"dds.qos.profile.name.topic", "Default_Topic"}};
    // The publisher is rebuilt on every run, from the endpoint read at the last start.
    m_publisher = std::make_unique<kop::tav::Publisher<telvar::FyrStateVar>>(orv::bex::Uri(m_endpoint), qos);
    m_sample = m_publisher->CreateTopic();
    // Begin does not throw here. It posts Error, and the first Cycle then returns false and ends
    // the run.
    if (!m_sample) {
        LOG4CPLUS_ERROR(m_logger, "Instance publisher cannot create data entity telvar::FyrStateVar");
        OnRunFailed();
    }
    // A fresh header is made for each run and reused by every Cycle of that run.
    m_header = std::make_shared<quorif::CommonSvParameters>();
}

bool ActivityEstimate::Cycle() {
    // One pass, on the estimator's thread, then the frame's pause
    // (kop/periodicActivity.hpp): Estimate (here) from the peers' states
    // (DataContext::CopyMeas, dataContext.cpp); the sample published; the
    // state variable to the online database (DataContext::UpdateDbStateVar).
    if (!m_sample) return false;
    LOG4CPLUS_TRACE(m_logger, "ActivityEstimate running ... ");
    const StateVar state = Estimate();
    LOG4CPLUS_DEBUG(m_logger, "FyrSV = " << state.value << " (ts = " << Seconds(state.timestamp)
                                         << ", quality_ok = " << (state.quality ? 1 : 0) << ")");
    // The peers' states, as they answered: of any length.
    LOG4CPLUS_DEBUG(m_logger, "        " << kop::Helper::Excerpt(state.description));
    m_sample->setValue(state.value);
    m_sample->setDescription(state.description);
    // The header carries the same value, time and quality as the sample, so both parts agree.
    m_header->setTimestamp(state.timestamp);
    m_header->setQuality(state.quality);
    m_header->setValue(state.value);
    m_sample->setHeader(m_header);
    m_publisher->Publish(*m_sample);
    // The same values are queued for the online database in every cycle that publishes.
    m_data.UpdateDbStateVar(state.value, state.description, state.timestamp, state.quality);
    return true;
}

void ActivityEstimate::End() {
    // A publisher without its sample ended the run by its ERROR line alone.
    if (!m_publisher || m_sample) LOG4CPLUS_DEBUG(m_logger, getId() << " has terminated.");
    // Released in reverse order of creation: the header, then the sample, then the publisher that
    // made the sample.
    m_header.reset();
    m_sample.reset();
    m_publisher.reset();
}

ActivityEstimate::StateVar ActivityEstimate::Estimate() {
    DataContext::PeerMap peers;
    // Works on a copy taken under the lock, so UpdateMeas on the event loop is not held up while
    // this cycle computes.
    m_data.CopyMeas(peers);
    StateVar state;
    state.value = ComputeOpState(peers);
    state.timestamp = ComputeTimestamp(peers);
    // Quality is false while any peer's time is 0.0, since the minimum is then 0.0. After
    // InitMeas, this holds until every peer has replied.
    state.quality = state.timestamp != 0.0;
    // Always three parts in fixed order, whether or not each peer is in the map.
    state.description = BuildDesc(PEER_HALVIX, peers) + ", " + BuildDesc(PEER_ORMTESK, peers) + ", " +
                        BuildDesc(PEER_QUENNAL, peers);
    return state;
}

std::string ActivityEstimate::ComputeOpState(const DataContext::PeerMap& peers) {
    M1_LOG_ENTRY(GetLogger());
    const auto all = [&](const std::string& state) {
        return std::all_of(peers.begin(), peers.end(), [&](const auto& p) { return p.second.state == state; });
    };
    const auto any = [&](const std::string& state) {
        return std::any_of(peers.begin(), peers.end(), [&](const auto& p) { return p.second.state == state; });
    };
    if (all(STATE_RUNNING)) return "Operational";
    // For example, IDLE, RUNNING, UNKNOWN gives Ready (one idle, none in error), while RUNNING,
    // RUNNING, UNKNOWN gives Error. An empty map makes all() true and gives Operational.
    if (all(STATE_IDLE) || (!any(STATE_ERROR) && any(STATE_IDLE))) return "NotOperational::Ready";
    return "NotOperational::Error";
}

double ActivityEstimate::ComputeTimestamp(const DataContext::PeerMap& peers) {
    M1_LOG_ENTRY(GetLogger());
    if (peers.empty()) return 0.0;
    // Starts from the first entry so the minimum is over stored values; 5.0, 3.2 and 7.1 give 3.2.
    double oldest = peers.begin()->second.timestamp;
    for (const auto& [name, info] : peers) oldest = std::min(oldest, info.timestamp);
    return oldest;
}

std::string ActivityEstimate::BuildDesc(const std::string& name, const DataContext::PeerMap& peers) {
    M1_LOG_ENTRY(GetLogger());
    const auto it = peers.find(name);
    // A missing peer gets the fixed text "0.0" rather than Seconds(0.0), which would print
    // "0.000000".
    if (it == peers.end()) return "{" + name + ": Unknown (0.0)}";
    return "{" + name + ": " + it->second.state + " (" + Seconds(it->second.timestamp) + ")}";
}

}  // namespace m1::fyrest
