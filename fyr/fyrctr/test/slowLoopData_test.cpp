#include "m1/fyrctr/shared/dataFdc.hpp"
#include "m1/fyrctr/shared/dataPdc.hpp"

#include "loopDataFixture.hpp"

#include "koprt/exception.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace m1::fyrctr::test {
namespace {

// A matrix a loop reads at its start: where the configuration names its
// file, its dimensions and what Init makes of it (the identity or zeros).
struct LoopMatrix {
    const std::string& key;
    std::string name;
    int rows;
    int cols;
    bool identity;
    const std::vector<float>& values;
};

// A per-cycle vector and the size Init gives it.
struct BufferVector {
    const char* name;
    const std::vector<float>& values;
    std::size_t size;
};

// What tells the PDC and the FDC loop data apart here.
template <class Data>
struct Loop;

template <>
struct Loop<DataPdc> {
    static constexpr int OTHER_SEGMENT_COUNT = 799;
    static std::vector<LoopMatrix> Matrices(const DataPdc& data) {
        const DataPdc::RunSetup& s = data.Setup();
        return {{KEY_CFG_PDC_PACT2PDC, "PACT2PDC", 2394, 2394, true, s.pact2pdc}};
    }
    static std::vector<BufferVector> Buffers(DataPdc& data) {
        const DataPdc::LoopBuffers& c = data.BuffersForLoop();
        return {{"pact_meas", c.pact_meas, 2394}, {"pdc_modes", c.pdc_modes, 2394}};
    }
};

template <>
struct Loop<DataFdc> {
    static constexpr int OTHER_SEGMENT_COUNT = 10;
    static std::vector<LoopMatrix> Matrices(const DataFdc& data) {
        const DataFdc::RunSetup& s = data.Setup();
        return {{KEY_CFG_FDC_SG2P, "SG2P", 4788, 9576, false, s.sg2p},
                {KEY_CFG_FDC_PSG2FDC, "PSG2FDC", 2394, 14364, true, s.psg2fdc},
                {KEY_CFG_FDC_T1, "T1", 4788, 2, false, s.t1},
                {KEY_CFG_FDC_T2, "T2", 4788, 2, false, s.t2},
                {KEY_CFG_FDC_T3, "T3", 4788, 2, false, s.t3}};
    }
    static std::vector<BufferVector> Buffers(DataFdc& data) {
        const DataFdc::LoopBuffers& c = data.BuffersForLoop();
        return {{"psg", c.psg, 14364}, {"in_plane_compensation", c.in_plane_compensation, 4788},
                {"fdc_modes", c.fdc_modes, 2394}};
    }
};

// The first element that is not what Init makes of the matrix, or -1.
long long FirstNotInitial(const LoopMatrix& m) {
    const auto cols = static_cast<std::size_t>(m.cols);
    for (std::size_t k = 0; k < m.values.size(); ++k) {
        const bool diagonal = m.identity && k / cols == k % cols;
        if (m.values[k] != (diagonal ? 1.0F : 0.0F)) return static_cast<long long>(k);
    }
    return -1;
}

template <class Data>
class SlowLoopDataTest : public LoopDataTest {};

struct LoopDataNames {
    template <class Data>
    static std::string GetName(int) {
        return std::is_same_v<Data, DataPdc> ? "DataPdc" : "DataFdc";
    }
};

using LoopDataTypes = ::testing::Types<DataPdc, DataFdc>;
TYPED_TEST_SUITE(SlowLoopDataTest, LoopDataTypes, LoopDataNames);

TYPED_TEST(SlowLoopDataTest, InitGivesTheInitialMatricesAndLoadTakesOnlyFilesOfTheirSize) {
    Config& config = this->m_config;
    TypeParam data(config);
    data.Create();
    data.Init();
    for (const BufferVector& v : Loop<TypeParam>::Buffers(data)) {
        EXPECT_EQ(v.values, std::vector<float>(v.size, 0.0F)) << v.name;
    }
    const auto matrices = Loop<TypeParam>::Matrices(data);
    const auto expect_initial = [&](const char* when) {
        for (const LoopMatrix& m : matrices) {
            ASSERT_EQ(m.values.size(), static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.cols))
                << m.name << " " << when;
            EXPECT_EQ(FirstNotInitial(m), -1) << m.name << " " << when;
        }
    };
    expect_initial("after Init");
    data.Load();  // no file named: each stays
    expect_initial("after a Load of nothing");

    for (const LoopMatrix& m : matrices) {
        SCOPED_TRACE(m.name);
        // A file of another size: refused, naming the size expected; the matrix stays.
        config.AddParam<std::string>(m.key, this->Matrix(m.name, m.rows / 2, 2, 3.0F));
        try {
            data.Load();
            ADD_FAILURE() << m.name << " of the wrong size was taken";
        } catch (const kop::Exception& e) {
            const std::string expecting = "expecting [" + std::to_string(m.rows) + "," + std::to_string(m.cols) + "]";
            EXPECT_NE(std::string(e.what()).find(expecting), std::string::npos) << e.what();
        }
        config.AddParam<std::string>(m.key, "");
        ASSERT_EQ(m.values.size(), static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.cols));
        EXPECT_EQ(FirstNotInitial(m), -1);
    }

    // A file of its size is taken, and the matrices not named stay (the
    // small ones: a file of a large one takes hundreds of megabytes).
    std::vector<const LoopMatrix*> small;
    for (const LoopMatrix& m : matrices) {
        if (m.values.size() <= 10000) small.push_back(&m);
    }
    for (std::size_t i = 0; i < small.size(); ++i) {
        SCOPED_TRACE(small[i]->name);
        config.AddParam<std::string>(small[i]->key, this->Matrix(small[i]->name, small[i]->rows, small[i]->cols, 0.5F));
        data.Load();
        EXPECT_EQ(small[i]->values, std::vector<float>(small[i]->values.size(), 0.5F));
        for (std::size_t later = i + 1; later < small.size(); ++later) {
            EXPECT_EQ(FirstNotInitial(*small[later]), -1) << small[later]->name;
        }
    }

    config.AddParam<int>(KEY_CFG_SEGMENTS_NUM, Loop<TypeParam>::OTHER_SEGMENT_COUNT);
    EXPECT_THROW(data.Init(), kop::Exception);
}

}  // namespace
}  // namespace m1::fyrctr::test
