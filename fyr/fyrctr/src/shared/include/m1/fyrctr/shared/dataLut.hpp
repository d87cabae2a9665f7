#pragma once

#include "m1/fyrctr/config/config.hpp"

#include <vector>

namespace m1::fyrctr {

// What the LUT loop works on: the actuator corrections. Only the loop's
// thread touches them: Init zeroes them at each start, and every cycle hands
// them on.
class DataLut {
public:
    explicit DataLut(Config& config);
    virtual ~DataLut();
    DataLut(const DataLut&) = delete;
    DataLut& operator=(const DataLut&) = delete;

    void Init();
    void Load();

    std::vector<float>& CorrectionsForLoop() { return m_lut_corrections; }

private:
    Config& m_config;
    std::vector<float> m_lut_corrections;
};

}  // namespace m1::fyrctr
