/*
 * Runs the tabforge binary in a fresh temporary directory for each test and checks its status, its
 * printed text, the set of files it wrote and, by loading them back through fyrcore, their sizes
 * and values. SetUp creates the directory with mkdtemp and TearDown removes it; Run uses it as the
 * working directory, and Files lists its regular files relative to it. OptionsAndFailures empties
 * the directory after each case, so every case's file list stands alone.
 */
#include <m1/fyrcore/utils.hpp>
#include <m1/tool/testing/runProgram.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using m1::tool::testing::RunProgram;

namespace {

const std::string TABFORGE = std::string(M1_BINARY_DIR) + "/tool/tabforge/tabforge";

class TabForge : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/m1-tabforge-XXXXXX";
        // mkdtemp replaces the XXXXXX in tmpl itself, so tmpl then holds the created path.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    m1::tool::testing::ProgramResult Run(const std::vector<std::string>& args) const {
        return RunProgram(TABFORGE, args, m_dir);
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // Sorted, so the comparison with expected lists does not depend on directory order.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(m_dir)) {
            if (e.is_regular_file()) names.push_back(fs::relative(e.path(), m_dir).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Loads a written file with the expected dimensions.
    std::vector<float> Load(const std::string& name, int rows, int cols,
                            m1::fyrcore::FileFormat format = m1::fyrcore::FITS_BINTABLE) const {
        std::vector<float> values;
        int r = -1, c = -1;
        // r and c start at -1, so a load that sets no dimensions fails both checks below.
        m1::fyrcore::LoadMatrix(Path(name), "M", r, c, values, format);
        EXPECT_EQ(r, rows) << name;
        EXPECT_EQ(c, cols) << name;
        return values;
    }

    std::string m_dir;
};

}  // namespace

TEST_F(TabForge, OptionsAndFailures) {
    // Help ends with 0 despite a bad fill, count and name, because those are checked only after
    // parsing. "abc" for an integer option fails during parsing itself, so "-h -s abc" still
    // errors. FITS-IMAGE with -t writes a "-ts" companion file, and "-o mats" fails because that
    // directory does not exist.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output;  // must appear in what the tool prints
        std::vector<std::string> files;
    } cases[] = {
        {{"-n", "PID", "-s", "0"}, 255, "ERROR - Invalid number of segments: 0\n", {}},
        {{"-n", "PID", "-s", "799"}, 255, "ERROR - Invalid number of segments: 799\n", {}},
        {{"-n", "P2EDC"}, 255, "ERROR - DAFAULT data not available for matrix: P2EDC\n", {}},
        {{}, 255, "ERROR - Invalid matrix name: \n", {}},
        {{"-n", "pid"}, 255, "ERROR - Invalid matrix name: pid\n", {}},
        {{"-n", "T", "-d", "identity"}, 255, "ERROR - Invalid data type: identity\n", {}},
        {{"-n", "T", "-f", "XML"}, 255, "ERROR - Invalid file format: XML\n", {}},
        // Checks run in step order: the segment count is reported first.
        {{"-n", "X", "-d", "Y", "-f", "Z", "-s", "0"}, 255, "ERROR - Invalid number of segments: 0\n", {}},
        {{"-n", "T", "-s", "abc"}, 255, "ERROR - ", {}},
        {{"--bogus"}, 255, "ERROR - ", {}},
        {{"-h", "-d", "foo", "-s", "0", "-n", "X"}, 0, "Print help messages", {}},
        {{"-h", "-s", "abc"}, 255, "ERROR - ", {}},
        {{"-h", "--bogus"}, 255, "ERROR - ", {}},
        {{"-v"}, 0, "0.2.0\n", {}},
        {{"-n", "MEAS-PACT", "-s", "2"}, 0, "Saved MEAS-PACT [1 x 6] to file: meas-pact-dft.fits", {"meas-pact-dft.fits"}},
        {{"-n", "P2EDC", "-s", "2", "-d", "ZERO", "-f", "TEXT"}, 0, "", {"p2edc-zero.txt"}},
        {{"-n", "PID", "-s", "1", "-f", "FITS-IMAGE", "-t"}, 0, "", {"pid-filters-dft-ts.fits", "pid-filters-dft.fits"}},
        {{"-n", "T", "-d", "RANDOM", "-o", "mats", "-f", "TEXT", "-s", "1"}, 255, "ERROR - Not able to create file <mats/t-rnd.txt>", {}},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const auto result = Run(c.args);
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_NE(result.output.find(c.output), std::string::npos) << result.output;
        if (c.status != 0) {
            // One ERROR line, and it is the last thing printed.
            const auto error = result.output.find("ERROR - ");
            // No further "ERROR" after the first one.
            EXPECT_EQ(result.output.find("ERROR", error + 1), std::string::npos) << result.output;
            // The newline ending the error line is the last character printed.
            EXPECT_EQ(result.output.find('\n', error) + 1, result.output.size()) << result.output;
        }
        EXPECT_EQ(Files(), c.files);
        // Empties the directory so the next case's file list starts empty.
        fs::remove_all(m_dir);
        fs::create_directory(m_dir);
    }
}

TEST_F(TabForge, KindsFillsAndFormats) {
    // PID defaults: rows 0 to 20 from the table, generic rows after them.
    ASSERT_EQ(Run({"-n", "PID", "-s", "8", "-f", "TEXT"}).status, 0);
    // Eight segments give 3 * 8 = 24 rows of 10 values; row r starts at r * 10, so row 13 is at
    // 130.
    const auto pid = Load("pid-filters-dft.txt", 24, 10, m1::fyrcore::TEXT);
    const std::vector<float> row0 = {0.071f, 200, 0, 12, 1, 0.1f, 10, -10000, 10000, 10};
    const std::vector<float> row13 = {0.011f, 200, 0, 1, 1, 0.1f, 10, -10000, 10000, 30};
    const std::vector<float> row20 = {0.001f, 200, 0, 0.05f, 1, 0.1f, 10, -10000, 10000, 30};
    const std::vector<float> generic = {0, 0, 0, 0, 1, 0.1f, 10, -10000, 10000, 30};
    EXPECT_EQ(std::vector<float>(pid.begin(), pid.begin() + 10), row0);
    EXPECT_EQ(std::vector<float>(pid.begin() + 130, pid.begin() + 140), row13);
    EXPECT_EQ(std::vector<float>(pid.begin() + 200, pid.begin() + 210), row20);
    for (int r = 21; r < 24; ++r) {
        EXPECT_EQ(std::vector<float>(pid.begin() + r * 10, pid.begin() + r * 10 + 10), generic) << r;
    }

    // Identity: ones on the diagonal as far as both dimensions reach.
    ASSERT_EQ(Run({"-n", "T", "-d", "IDENTITY"}).status, 0);
    // 798 segments give 6 * 798 = 4788 rows and 2 columns; the diagonal holds (0,0) at index 0 and
    // (1,1) at index 3.
    const auto t = Load("t-id.fits", 4788, 2);
    EXPECT_EQ(std::count(t.begin(), t.end(), 1.0f), 2);
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_EQ(t[3], 1.0f);

    // Defaults for 798 segments, and the written column name is the kind.
    ASSERT_EQ(Run({"-n", "MEAS-PACT"}).status, 0);
    // One row of 3 * 798 = 2394 columns.
    const auto pact = Load("meas-pact-dft.fits", 1, 2394);
    EXPECT_EQ(std::count(pact.begin(), pact.end(), 1.2f), 2394);
    ASSERT_EQ(Run({"-n", "MEAS-ES-PSG", "-s", "2", "-f", "FITS-IMAGE"}).status, 0);
    const auto es = Load("meas-es-psg-dft.fits", 1, 36, m1::fyrcore::FITS_IMAGE);
    EXPECT_EQ(std::count(es.begin(), es.end(), 1.1f), 36);

    // Random: the same values on every run, within [-1, 1].
    ASSERT_EQ(Run({"-n", "P2EDC", "-s", "3", "-d", "RANDOM"}).status, 0);
    const auto first = Load("p2edc-rnd.fits", 9, 18);
    const auto replaced = Run({"-n", "P2EDC", "-s", "3", "-d", "RANDOM"});
    ASSERT_EQ(replaced.status, 0);
    EXPECT_NE(replaced.output.find("Overwriting file <p2edc-rnd.fits>."), std::string::npos) << replaced.output;
    // Fill never seeds rand, so the second run writes the same values over the first file.
    EXPECT_EQ(Load("p2edc-rnd.fits", 9, 18), first);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](float v) { return v >= -1.0f && v <= 1.0f; }));
    // More than 100 values that differ from the first rule out a constant fill.
    EXPECT_GT(std::count_if(first.begin(), first.end(), [&first](float v) { return v != first[0]; }), 100);

    // Time stamps of the image format go to the companion, all zero.
    ASSERT_EQ(Run({"-n", "PID", "-t", "-f", "FITS-IMAGE"}).status, 0);
    std::vector<float> values;
    std::vector<double> ts;
    int rows = -1, cols = -1;
    // PID at the default 798 segments has 2394 rows, hence 2394 zero time stamps.
    m1::fyrcore::LoadMatrixWithTimestamps(Path("pid-filters-dft.fits"), "PID", rows, cols, values, ts,
                                          m1::fyrcore::FITS_IMAGE);
    EXPECT_EQ(ts, std::vector<double>(2394, 0.0));

    // Sizes per kind, and a trailing "/" in the output directory.
    fs::create_directory(Path("out"));
    // Sizes at 2 segments, for example P2EDC is 3 * 2 by 6 * 2 = 6 x 12.
    const std::pair<std::string, std::pair<int, int>> kinds[] = {{"p2edc", {6, 12}},   {"pact2modes", {6, 6}},
                                                                 {"modes2pact", {6, 6}}, {"t", {12, 2}},
                                                                 {"psg2fdc", {6, 36}},  {"sg2p", {12, 24}}};
    for (const auto& [base, size] : kinds) {
        std::string kind = base;
        // For these six kinds the upper-cased base name is the kind name.
        std::transform(kind.begin(), kind.end(), kind.begin(), ::toupper);
        ASSERT_EQ(Run({"-n", kind, "-s", "2", "-d", "ZERO", "-o", "out/"}).status, 0) << kind;
        const auto v = Load("out/" + base + "-zero.fits", size.first, size.second);
        EXPECT_EQ(std::count(v.begin(), v.end(), 0.0f), size.first * size.second);
    }
}

// A full-size text matrix, larger than any fixed bound on text of open size
// once was, reads back under no name.
TEST_F(TabForge, FullSizeTextReadsBackUnderNoName) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Skipped under a sanitizer only.
    GTEST_SKIP() << "Writing and reading 330 MB of text takes over 40 s under a sanitizer.";
#endif
    ASSERT_EQ(Run({"-n", "PSG2FDC", "-d", "RANDOM", "-f", "TEXT"}).status, 0);
    // 300 << 20 is 300 MiB.
    ASSERT_GT(fs::file_size(Path("psg2fdc-rnd.txt")), std::uintmax_t{300} << 20);
    // 3 * 798 rows by 18 * 798 columns.
    const auto values = Load("psg2fdc-rnd.txt", 2394, 14364, m1::fyrcore::TEXT);
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return v >= -1.0f && v <= 1.0f; }));
    EXPECT_GT(std::count_if(values.begin(), values.end(), [&values](float v) { return v != values[0]; }), 1000000);
}
