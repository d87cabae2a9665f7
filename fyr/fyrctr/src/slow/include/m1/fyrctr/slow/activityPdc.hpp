#pragma once

#include "m1/fyrctr/slow/sampleLoop.hpp"
#include "m1/fyrctr/shared/stats.hpp"

#include "kop/countedWarning.hpp"

#include <string>

namespace m1::fyrctr {

// The PDC loop: each cycle the latest actuator sample, less the PDC offset,
// projected on the modes with PACT2PDC and handed to the EDC loops through
// "modes-pdc".
class ActivityPdc : public SampleLoop<norvel::FE_TYPES_COLLECT_PACT_MEAS, StatsPdc> {
public:
    // CPU and priority from "cfg/pdc/cpu" and "cfg/pdc/priority".
    ActivityPdc(const std::string& name, quor::app::Application& app, DataContext& data);
    ~ActivityPdc() override;

    // The part of a cycle after the sample is taken: `ts` stamps the actuator
    // sample, `ts_out` the modes.
    void Process(const Record& record, double ts, double ts_out);

protected:
    void InitData() override;
    void CopyIn(const Record& record) override;
    // Not when it holds a value that is not a finite number (counted).
    bool SampleUsable() override;
    void Compute(double ts, double ts_out) override;

private:
    kop::CountedWarning m_non_finite_samples;
};

}  // namespace m1::fyrctr
