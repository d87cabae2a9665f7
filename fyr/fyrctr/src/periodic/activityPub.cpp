#include "m1/fyrctr/periodic/activityPub.hpp"

#include "m1/fyrctr/shared/dataContext.hpp"

#include "kop/bex/publisher.hpp"
#include "kop/logger.hpp"
#include "quor/app/application.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrctr {

ActivityPub::ActivityPub(const std::string& name, quor::app::Application& app, DataContext& data)
    : PacedLoop(name, app, data,
                {"ActivityPub", KEY_CFG_PUB_CPU, KEY_CFG_PUB_PRIORITY, KEY_CFG_PUB_NUMA, KEY_CFG_PUB_PERIOD_MSEC,
                 kop::Pace::AFTER_CYCLE, false}) {}

ActivityPub::~ActivityPub() {
    M1_LOG_ENTRY(m_logger);
    // Run uses this object's members: the thread must end before they go.
    stop(nullptr);
}

void ActivityPub::Begin() {
    SetPaceFromConfig();
    const std::map<std::string, std::string> qos = {{"dds.qos.profile.name.publisher", "Default_Publisher"},
                                                    {"dds.qos.profile.name.writer", "Default_Writer"},
                                                    {"dds.qos.profile.name.topic", "Default_Topic"}};
    const orv::bex::Uri uri(m_data.GetConfig().GetParam<std::string>(KEY_CFG_PUB_TARGET_VAR_ENDPOINT));
    m_publisher = std::make_unique<kop::tav::Publisher<telvar::FyrTargetVar>>(uri, qos);
    m_sample = m_publisher->CreateTopic();
    m_last_setpoint = orv::bex::GetTavFactory().getBex(uri)->createDataEntity<orv::bex::types::Timestamp>();
    if (!m_sample || !m_last_setpoint) {
        LOG4CPLUS_ERROR(m_logger, "Instance publisher cannot create data entity "
                                      << (m_sample ? "orv::bex::types::Timestamp" : "telvar::FyrTargetVar"));
        m_sample.reset();
        OnRunFailed();
    }
    m_iterations.store(0);
}

bool ActivityPub::Cycle() {
    // One pass, on the publisher's thread, then the frame's pause
    // (kop/periodicActivity.hpp): PreparePass (here) flushes the mailbox
    // (StatsMailbox::Flush, statsMailbox.cpp) and applies the target-variable
    // entries to the sample; Publish; the entries to the online database
    // (SildWriter).
    if (!m_sample) return false;
    const Entries entries = PreparePass(*m_sample, m_last_setpoint);
    m_publisher->Publish(*m_sample);
    m_data.SildWriter().Set(entries);
    m_iterations.fetch_add(1);
    return true;
}

void ActivityPub::End() {
    // A publisher without its sample ended the run by its ERROR line alone.
    if (!m_publisher || m_sample) LOG4CPLUS_DEBUG(m_logger, getId() << " has terminated.");
    m_sample.reset();
    m_last_setpoint.reset();
    m_publisher.reset();
}

ActivityPub::Entries ActivityPub::PreparePass(telvar::FyrTargetVar& sample,
                                              const std::shared_ptr<orv::bex::types::Timestamp>& last_setpoint) {
    LOG4CPLUS_TRACE(m_logger, "ActivityPub running ... ");
    const std::string state = m_app.GetSMAdapter().GetStatus();
    // The EDC loop's latest entries may still wait in the mailbox.
    m_data.Mailbox().Flush();
    Entries entries = m_data.TargetVar().Take();
    sample.setState(state);
    for (const auto& [key, value] : entries) {
        // A stop leaves the rest unapplied; the sample and the queue still go out.
        if (IsStopRequested()) break;
        ApplyEntry(key, value, sample, last_setpoint);
    }
    return entries;
}

bool ActivityPub::ApplyEntry(const std::string& key, const kop::DbValue& value, telvar::FyrTargetVar& sample,
                             const std::shared_ptr<orv::bex::types::Timestamp>& last_setpoint) {
    if (key == KEY_MON_TARGET_VAR_CLIPPED) {
        if (const auto* clipped = std::get_if<bool>(&value)) {
            sample.setClipped(*clipped);
            return true;
        }
    } else if (key == KEY_MON_TARGET_VAR_LAST_SETPOINT) {
        if (const auto* seconds = std::get_if<double>(&value)) {
            last_setpoint->setTime(*seconds);
            sample.setLastSetpoint(last_setpoint);
            return true;
        }
    } else if (key == KEY_MON_TARGET_VAR_SHAPE_APPLIED) {
        if (const auto* shape = std::get_if<std::vector<float>>(&value)) {
            sample.setShapeApplied(*shape);
            return true;
        }
    } else if (key == KEY_MON_TARGET_VAR_SHAPE_ERROR) {
        if (const auto* shape = std::get_if<std::vector<float>>(&value)) {
            sample.setShapeError(*shape);
            return true;
        }
    }
    LOG4CPLUS_WARN(m_logger, "Unsupported attribute/value type for: " << key);
    return false;
}

}  // namespace m1::fyrctr
