#pragma once

#include "m1/fyrctr/periodic/pacedLoop.hpp"

#include "kop/bex/publisher.hpp"
#include "koprt/dbValue.hpp"
#include "bex/telvar/fyrTopics.hpp"

#include <log4cplus/logger.h>

#include <map>
#include <memory>
#include <string>

namespace m1::fyrctr {

// The target-variable publisher: once per period a telvar::FyrTargetVar
// sample with the state chart's status and the target-variable entries the
// EDC loop left since the previous pass, on "cfg/pub/target_var_endpoint";
// the same entries go to the online database.
class ActivityPub : public PacedLoop<ActivityPub> {
public:
    using Entries = std::map<std::string, kop::DbValue>;

    // CPU and priority from "cfg/pub/cpu" and "cfg/pub/priority".
    ActivityPub(const std::string& name, quor::app::Application& app, DataContext& data);
    ~ActivityPub() override;

    // A run: the publisher and its sample made anew; one pass per cycle, the
    // frame pausing the period after each.
    void Begin();
    // False when the publisher could not make its sample: the run ends.
    bool Cycle();
    void End();

    // A pass up to the publication: the status and the entries taken since
    // the previous pass applied to `sample` (a field whose entry did not come
    // keeps its value); returns every entry taken, for the database.
    Entries PreparePass(telvar::FyrTargetVar& sample, const std::shared_ptr<orv::bex::types::Timestamp>& last_setpoint);

private:
    friend LoopActivity<ActivityPub>;
    // False, with the WARN line, for a key or a value type the sample has no field for.
    bool ApplyEntry(const std::string& key, const kop::DbValue& value, telvar::FyrTargetVar& sample,
                    const std::shared_ptr<orv::bex::types::Timestamp>& last_setpoint);

    // Made by Begin, released by End.
    std::unique_ptr<kop::tav::Publisher<telvar::FyrTargetVar>> m_publisher;
    std::shared_ptr<telvar::FyrTargetVar> m_sample;
    std::shared_ptr<orv::bex::types::Timestamp> m_last_setpoint;
};

}  // namespace m1::fyrctr
