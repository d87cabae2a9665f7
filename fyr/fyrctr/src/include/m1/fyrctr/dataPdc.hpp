#pragma once

#include "m1/fyrctr/config.hpp"

#include "m1/fyrcore/recorder.hpp"
#include "norvel/SHMMeas.hpp"

#include <vector>

namespace m1::fyrctr {

// What the PDC loop works on: the actuator sample, PACT2PDC, the PDC modes
// and their recorders. Init and Load run on the loop's thread at each start;
// the recorders are also started, stopped and saved by the main thread.
class DataPdc {
public:
    explicit DataPdc(Config& config);
    virtual ~DataPdc();
    DataPdc(const DataPdc&) = delete;
    DataPdc& operator=(const DataPdc&) = delete;

    void Create();
    void Init();
    void Load();
    // Before a run: the configured matrix file is usable (CheckMatrixFiles).
    void CheckFiles() const;

    Config& m_config;
    int m_num_pact;
    norvel::SHMMeas<norvel::FE_TYPES_COLLECT_PACT_MEAS> m_pact_meas_shm;
    std::vector<float> m_pact_meas;
    std::vector<float> m_pdc_modes;
    std::vector<float> m_pact2pdc;  // row = mode, column = actuator
    fyrcore::Recorder m_rec_pact_meas;
    fyrcore::Recorder m_rec_modes_pdc;
};

}  // namespace m1::fyrctr
