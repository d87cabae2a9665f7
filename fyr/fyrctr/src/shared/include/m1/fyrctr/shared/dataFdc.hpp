#pragma once

#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/shared/loopData.hpp"

#include "m1/fyrcore/recorder.hpp"
#include "norvel/SHMMeas.hpp"

#include <array>
#include <vector>

namespace m1::fyrctr {

// What the FDC loop works on: the edge-sensor sample (P, S and G blocks end to
// end), PSG2FDC, T1 to T3, SG2P, the in-plane compensation and the FDC modes,
// its own mapping of "M1EsMeas" and the "modes-fdc" recorder. The loop's
// thread calls Init and Load at each start and then works on the cycle data;
// commands start, stop and save the recorder.
//
// The state is grouped by the thread that writes it, as in DataEdc: the
// set-up of a run has one const accessor, the cycle data one for the loop.
class DataFdc {
public:
    // Set up by Init and Load on the loop's thread at each start; the loop
    // only reads it for the rest of the run.
    struct RunSetup {
        std::vector<float> psg2fdc;  // num_pact x num_es_values
        std::vector<float> t1;       // num_es x 2 each
        std::vector<float> t2;
        std::vector<float> t3;
        std::vector<float> sg2p;  // num_es x 2 num_es: S block, then G block
    };

    // Written by the loop's thread in every cycle (sized and zeroed by Init).
    // Real-time: nothing here allocates. The measurement object: Init
    // re-opens it, the loop reads it, and while a run is on the shared-memory
    // watch looks at it once a second, which the object synchronises itself.
    // The recorder: the loop adds samples; commands start, stop and save it,
    // the recorder synchronising that itself.
    struct LoopBuffers {
        LoopBuffers();

        std::vector<float> psg;  // the sample, conditioned, modulated and offset in place
        std::vector<float> in_plane_compensation;
        std::vector<float> fdc_modes;
        norvel::SHMMeas<norvel::FE_TYPES_COLLECT_ES_MEAS> es_meas_shm;
        fyrcore::Recorder rec_modes_fdc;
    };

    explicit DataFdc(Config& config);
    virtual ~DataFdc();
    DataFdc(const DataFdc&) = delete;
    DataFdc& operator=(const DataFdc&) = delete;

    void Create();
    void Init();
    void Load();
    // Before a run: the configured matrix files are usable (CheckMatrixFiles).
    void CheckFiles() const;

    // Counts taken from the configuration at construction; they never change.
    int NumPact() const { return m_num_pact; }
    int NumEs() const { return m_num_es; }
    int NumEsValues() const { return m_num_es_values; }

    const RunSetup& Setup() const { return m_setup; }
    // The loop's: its thread writes through this accessor during a run; the
    // loop's construction, on the main thread, takes its shared-memory reader from it.
    LoopBuffers& BuffersForLoop() { return m_buffers; }
    // "modes-fdc", to start, stop and save.
    fyrcore::Recorder& RecorderFromCommand() { return m_buffers.rec_modes_fdc; }

private:
    // SG2P, PSG2FDC, T1, T2, T3.
    std::array<MatrixFile, 5> MatrixFiles() const;

    Config& m_config;
    const int m_num_pact;
    const int m_num_es;
    const int m_num_es_values;
    RunSetup m_setup;
    LoopBuffers m_buffers;
};

}  // namespace m1::fyrctr
