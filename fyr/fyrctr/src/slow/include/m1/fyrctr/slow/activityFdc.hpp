#pragma once

#include "m1/fyrctr/slow/sampleLoop.hpp"
#include "m1/fyrctr/shared/stats.hpp"

#include "kop/countedWarning.hpp"

#include <string>
#include <vector>

namespace m1::fyrctr {

// The FDC loop: each cycle the latest edge-sensor sample (P, S and G),
// conditioned with T1..T3, modulated and offset, turned into the in-plane
// compensation SG2P·[S;G] and the modes PSG2FDC·[P;S;G] that the EDC loops
// take.
class ActivityFdc : public SampleLoop<norvel::FE_TYPES_COLLECT_ES_MEAS, StatsFdc> {
public:
    // CPU and priority from "cfg/fdc/cpu" and "cfg/fdc/priority".
    ActivityFdc(const std::string& name, quor::app::Application& app, DataContext& data);
    ~ActivityFdc() override;

    // The part of a cycle after the sample is taken; `ts_out` stamps the outputs.
    void Process(const Record& record, double ts_out);

protected:
    void InitData() override;
    void CopyIn(const Record& record) override;
    // Not when it holds a value that is not a finite number (counted).
    bool SampleUsable() override;
    void Compute(double ts, double ts_out) override;

private:
    void Condition();
    void AddModulations();
    void AddOffsets();

    std::vector<float> m_offset;       // an offset buffer's values, copied out of its lock
    kop::CountedWarning m_non_finite_samples;
    // The modulations' sample-number check that failed {line, P's number, the other's}.
    kop::CountedWarning m_out_of_step;
};

}  // namespace m1::fyrctr
