#pragma once

#include "kop/bex/publisher.hpp"
#include "kop/periodicActivity.hpp"
#include "m1/fyrest/dataContext.hpp"
#include "quor/app/activity.hpp"
#include "quor/app/application.hpp"
#include "bex/telvar/fyrTopics.hpp"

#include <log4cplus/logger.h>

#include <memory>
#include <string>
#include <vector>

namespace m1::fyrest {

// The estimator thread: every period it reduces the peer map to one summary
// state variable, publishes it on its topic and queues it for the online
// database.
class ActivityEstimate : public kop::PeriodicActivity<ActivityEstimate, quor::app::Activity> {
public:
    static constexpr int DEFAULT_PERIOD_MSEC = 1000;

    struct StateVar {
        std::string value;
        std::string description;
        double timestamp = 0.0;
        bool quality = false;
    };

    ActivityEstimate(const std::string& name, quor::app::Application& app, DataContext& data);
    ~ActivityEstimate() override;

    // Takes the period and the topic from the configuration on the calling
    // (event-loop) thread, which alone changes the configuration, then
    // starts the thread.
    void start(stagr::Context* context) override;
    void Initialize();
    void Configure(const std::vector<std::string>& args);

    // A run: a new publisher and sample; one estimate published per cycle,
    // the frame pausing the period after each.
    void Begin();
    // False when the publisher could not make its sample: the run ends.
    bool Cycle();
    void End();

    // One cycle's summary of the peer map, taken under the data context's lock.
    StateVar Estimate();

    // "Operational" when every peer runs; "NotOperational::Ready" when all
    // are idle, or some are idle and none is in error; else
    // "NotOperational::Error".
    static std::string ComputeOpState(const DataContext::PeerMap& peers);
    // The oldest answer's time; 0.0 for an empty map.
    static double ComputeTimestamp(const DataContext::PeerMap& peers);
    // "{name: state (time)}", or "{name: Unknown (0.0)}" for a peer not in the map.
    static std::string BuildDesc(const std::string& name, const DataContext::PeerMap& peers);

private:
    friend PeriodicActivity;
    void OnRunFailed();

    quor::app::Application& m_app;
    DataContext& m_data;
    // Taken by start(); read by the thread it starts.
    int m_period_msec = DEFAULT_PERIOD_MSEC;
    std::string m_endpoint;
    std::string m_config_error;
    // Made by Begin, released by End.
    std::unique_ptr<kop::tav::Publisher<telvar::FyrStateVar>> m_publisher;
    std::shared_ptr<telvar::FyrStateVar> m_sample;
    std::shared_ptr<quorif::CommonSvParameters> m_header;
};

}  // namespace m1::fyrest
