#pragma once

#include "m1/fyrctr/config.hpp"
#include "m1/fyrctr/loopData.hpp"

#include "m1/fyrcore/recorder.hpp"
#include "norvel/SHMMeas.hpp"

#include <array>
#include <vector>

namespace m1::fyrctr {

// What the FDC loop works on: the edge-sensor sample (P, S and G blocks end to
// end), PSG2FDC, T1 to T3, SG2P, the in-plane compensation and the FDC modes,
// its own mapping of "M1EsMeas" and the "modes-fdc" recorder.
class DataFdc {
public:
    explicit DataFdc(Config& config);
    virtual ~DataFdc();
    DataFdc(const DataFdc&) = delete;
    DataFdc& operator=(const DataFdc&) = delete;

    void Create();
    void Init();
    void Load();
    // Before a run: the configured matrix files are usable (CheckMatrixFiles).
    void CheckFiles() const;

    Config& m_config;
    int m_num_pact;
    int m_num_es;
    int m_num_es_values;
    std::vector<float> m_psg;
    std::vector<float> m_psg2fdc;  // m_num_pact x m_num_es_values
    std::vector<float> m_t1;       // m_num_es x 2 each
    std::vector<float> m_t2;
    std::vector<float> m_t3;
    std::vector<float> m_sg2p;  // m_num_es x 2 m_num_es: S block, then G block
    std::vector<float> m_in_plane_compensation;
    std::vector<float> m_fdc_modes;
    norvel::SHMMeas<norvel::FE_TYPES_COLLECT_ES_MEAS> m_es_meas_shm;
    fyrcore::Recorder m_rec_modes_fdc;

private:
    // SG2P, PSG2FDC, T1, T2, T3.
    std::array<MatrixFile, 5> MatrixFiles() const;
};

}  // namespace m1::fyrctr
