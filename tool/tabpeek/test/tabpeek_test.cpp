/*
 * Runs the tabpeek binary against files built once for the whole suite: tabforge outputs in
 * several kinds, formats and subdirectories, plus files written through fyrcore and malformed,
 * empty, sparse oversized and gzip-bomb files. Block removes the log lines so that success cases
 * compare only the printed matrix. Failure cases compare the single ERROR line's text, either
 * whole or as a prefix when the expected text ends in "...".
 */
#include <m1/fyrcore/testing/matrixFileMaker.hpp>
#include <m1/fyrcore/utils.hpp>
#include <m1/tool/testing/runProgram.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using m1::tool::testing::RunProgram;

namespace {

const std::string TABFORGE = std::string(M1_BINARY_DIR) + "/tool/tabforge/tabforge";
const std::string TABPEEK = std::string(M1_BINARY_DIR) + "/tool/tabpeek/tabpeek";

// Files written once for every case.
class TabPeek : public ::testing::Test {
protected:
    // Runs once before all tests; s_dir is shared by every case, so no test may change its files.
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/m1-tabpeek-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        s_dir = tmpl;
        const std::vector<std::vector<std::string>> forge = {
            {"-n", "P2EDC", "-s", "100", "-d", "IDENTITY"},
            {"-n", "PID", "-f", "TEXT", "-t"},
            {"-n", "PID", "-t"},
            {"-n", "PID", "-s", "2", "-f", "FITS-IMAGE", "-o", "img"},
            {"-n", "PID", "-s", "2", "-f", "FITS-IMAGE", "-t", "-o", "ts"},
            {"-n", "MEAS-PACT", "-s", "1", "-f", "TEXT"},
        };
        // tabforge is given "-o ts" and "-o img", so these directories must exist first.
        fs::create_directory(s_dir + "/ts");
        fs::create_directory(s_dir + "/img");
        for (const auto& args : forge) ASSERT_EQ(RunProgram(TABFORGE, args, s_dir).status, 0);
        // 2394 x 10 values of 0.5 without time stamps, to show both the preset zeros and the
        // missing-stamps error.
        m1::fyrcore::SaveMatrix(s_dir + "/pid-plain.fits", "PID", 2394, 10, std::vector<float>(23940, 0.5f), true,
                                m1::fyrcore::FITS_BINTABLE);
        m1::fyrcore::SaveMatrixWithTimestamps(s_dir + "/stamped.txt", "X", 2, 2, std::vector<float>{1, 2, 3, 4},
                                              {1.25, 2.5}, true, m1::fyrcore::TEXT);
        std::ofstream(s_dir + "/junk.fits") << "not a FITS file\n";
        // An image header of 0 rows by 4788 columns.
        std::ofstream(s_dir + "/empty.fits") << m1::fyrcore::testing::FitsImageHeader(0, 4788);
        std::ofstream(s_dir + "/words.txt") << "x,2\n2.5abc,-\n";
        // Sparse: larger than any text matrix of open size, and costs no disk.
        std::ofstream(s_dir + "/big.txt").close();
        // One byte over the text bound, written as a sparse file.
        fs::resize_file(s_dir + "/big.txt", m1::fyrcore::MaxOpenTextMatrixBytes() + 1);
        // 3 MB that would expand to 3 GiB.
        constexpr std::int64_t BOMB_ROWS = 336000;
        // 336000 * 2394 * 4 = 3217536000 data bytes, the number the errors report.
        m1::fyrcore::testing::WriteGzipBomb(s_dir + "/bomb.fits.gz",
                                            m1::fyrcore::testing::FitsImageHeader(BOMB_ROWS, 2394),
                                            static_cast<std::uint64_t>(BOMB_ROWS) * 2394 * 4);
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    static m1::tool::testing::ProgramResult Run(const std::vector<std::string>& args) {
        return RunProgram(TABPEEK, args, s_dir);
    }

    static std::string s_dir;
};
std::string TabPeek::s_dir;

// The printed block: every line that is not a log line.
std::string Block(const std::string& output) {
    std::istringstream in(output);
    std::string line, block;
    while (std::getline(in, line)) {
        // rfind(prefix, 0) == 0 tests whether the line starts with the prefix.
        if (line.rfind("DEBUG - ", 0) == 0 || line.rfind("INFO - ", 0) == 0 || line.rfind("ERROR - ", 0) == 0 ||
            line.rfind("WARN - ", 0) == 0 || line.rfind("TRACE - ", 0) == 0) {
            continue;
        }
        block += line + "\n";
    }
    return block;
}

std::string Repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

}  // namespace

TEST_F(TabPeek, PrintsTheSelectedBlock) {
    // "-n OFFSET" with no input prints the 1 x 4788 preset zeros, because loading is skipped. The
    // P2EDC file of 100 segments is 300 x 600, so "-r 5 -c 4:6" shows the diagonal one at (5, 5)
    // as "0 1 0".
    struct Case {
        std::vector<std::string> args;
        std::string block;
    } cases[] = {
        {{"-n", "OFFSET"}, Repeat("0 ", 4788) + "\n"},
        {{}, ""},
        {{"-n", "ANYTHING"}, ""},
        {{"-i", "p2edc-id.fits", "-n", "XYZ", "-r", "5", "-c", "4:6"}, "0 1 0 \n"},
        {{"-i", "p2edc-id.fits", "-r", "8:2"}, ""},
        {{"-i", "p2edc-id.fits", "-r", " +1", "-c", "0:2"}, "0 1 0 \n"},
        // The conversion stops at the first character that is not a digit.
        {{"-i", "p2edc-id.fits", "-r", "2x", "-c", "1:3x"}, "0 1 0 \n"},
        // Text fields without a number read as 0, others as their numeric prefix.
        {{"-i", "words.txt", "-f", "TEXT"}, "0 2 \n2.5 0 \n"},
        {{"-i", "pid-filters-dft.fits", "-n", "PID", "-r", "2393", "-c", "0:1"}, "0 0 \n"},
        {{"-i", "pid-filters-dft.fits", "-n", "PID", "-r", "0:1", "-c", "0:5"},
         "0.071 200 0 12 1 0.1 \n0.071 200 0 12 1 0.1 \n"},
        // With time stamps: precision 15 from the first time stamp on, and the
        // file's values rather than the zeros the kind was preset with.
        {{"-i", "pid-filters-dft.txt", "-n", "PID", "-f", "TEXT", "-t", "-r", "0", "-c", "0:5"},
         "0 0.0710000023245811 200 0 12 1 0.100000001490116 \n"},
        {{"-i", "pid-filters-dft.fits", "-n", "PID", "-t", "-r", "0", "-c", "0:1"}, "0 0.0710000023245811 200 \n"},
        {{"-i", "stamped.txt", "-f", "TEXT", "-t"}, "1.25 1 2 \n2.5 3 4 \n"},
        // A table without time stamps, under a kind of fixed size, prints zeros.
        {{"-i", "pid-plain.fits", "-n", "PID", "-t", "-r", "1", "-c", "0"}, "0 0.5 \n"},
        {{"-i", "ts/pid-filters-dft.fits", "-f", "FITS-IMAGE", "-t", "-r", "1", "-c", "9"}, "0 30 \n"},
        {{"-i", "meas-pact-dft.txt", "-f", "TEXT", "-n", "MEAS", "-c", "1:2"}, "1.2 1.2 \n"},
        // An image of no rows: nothing to print, under a kind of open row count too.
        {{"-i", "empty.fits", "-f", "FITS-IMAGE", "-n", "MODULATION"}, ""},
        {{"-i", "empty.fits", "-f", "FITS-IMAGE"}, ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const auto result = Run(c.args);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(Block(result.output), c.block) << result.output;
    }
    // The whole file of an unknown kind: one line per row.
    const auto all = Run({"-i", "p2edc-id.fits", "-n", "XYZ"});
    EXPECT_EQ(all.status, 0);
    const std::string block = Block(all.output);
    // 3 * 100 = 300 rows.
    EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 300);
    EXPECT_NE(Run({"-n", "OFFSET"}).output.find("DEBUG - Empty filename, skipped loading of OFFSET matrix."),
              std::string::npos);
}

TEST_F(TabPeek, FailuresEndWithOneErrorLine) {
    const std::string open_bound = std::to_string(m1::fyrcore::MaxOpenTextMatrixBytes());
    const std::string big_bytes = std::to_string(m1::fyrcore::MaxOpenTextMatrixBytes() + 1);
    // With no input and no name, rows stays -1 and the limit is -2; empty.fits under MODULATION
    // loads 0 rows and the limit is -1.
    struct Case {
        std::vector<std::string> args;
        std::string error;  // the whole ERROR line's text, or its start when it ends with "..."
    } cases[] = {
        {{"-r", "0"}, "Invalid range, value 0 out of [0..-2] range."},
        {{"-i", "p2edc-id.fits", "-n", "P2EDC"},
         "Matrix P2EDC (p2edc-id.fits) has dimension [300,600], expecting [2394,4788]"},
        {{"-i", "p2edc-id.fits", "-r", "1:2:3"}, "Invalid range with multiple ':': 1:2:3"},
        // A part without a number, or out of the int range: the conversion's own text.
        {{"-i", "p2edc-id.fits", "-r", "2:"}, "stoi"},
        {{"-i", "p2edc-id.fits", "-c", "x"}, "stoi"},
        {{"-i", "p2edc-id.fits", "-c", "99999999999"}, "stoi"},
        {{"-i", "p2edc-id.fits", "-c", "-1"}, "Invalid range, value -1 out of [0..599] range."},
        {{"-i", "pid-filters-dft.fits", "-n", "PID", "-r", "2394"},
         "Invalid range, value 2394 out of [0..2393] range."},
        {{"-i", "pid-filters-dft.txt", "-n", "PID", "-f", "TEXT", "-t", "-r", "0:2394"},
         "Invalid range, value 2394 out of [0..2393] range."},
        {{"-i", "pid-filters-dft.fits", "-n", "PID", "-f", "FITS-IMAGE", "-t"}, "No image in <pid-filters-dft.fits>..."},
        {{"-i", "img/pid-filters-dft.fits", "-f", "FITS-IMAGE", "-t"},
         "Not able to find file <img/pid-filters-dft-ts.fits>."},
        {{"-i", "p2edc-id.fits", "-f", "JSON"}, "Invalid file format: JSON"},
        {{"-i", "empty.fits", "-f", "FITS-IMAGE", "-n", "MODULATION", "-r", "0"},
         "Invalid range, value 0 out of [0..-1] range."},
        {{"-i", "missing.fits"}, "Not able to find file <missing.fits>."},
        {{"-t"}, "Not able to find file <>."},
        {{"-i", "junk.fits"}, "junk.fits: ..."},
        {{"-i", "pid-plain.fits", "-t"}, "File pid-plain.fits holds no time stamps."},
        {{"-i", "bomb.fits.gz", "-f", "FITS-IMAGE"},
         "Compressed FITS file <bomb.fits.gz> would expand to 3217536000 data bytes; a matrix of open size takes at "
         "most 268435456."},
        {{"-i", "bomb.fits.gz", "-f", "FITS-IMAGE", "-n", "MODULATION-PACT"},
         "Compressed FITS file <bomb.fits.gz> would expand to 3217536000 data bytes; a matrix of open size..."},
        {{"-i", "bomb.fits.gz", "-f", "FITS-IMAGE", "-n", "OFFSET-PACT"},
         "Compressed FITS file <bomb.fits.gz> would expand to 3217536000 data bytes; a [1,2394] matrix takes..."},
        {{"-i", "big.txt", "-f", "TEXT"},
         "File <big.txt> holds " + big_bytes + " bytes; a text matrix of open size takes at most " + open_bound +
             "."},
        {{"-i", "big.txt", "-f", "TEXT", "-n", "OFFSET-PACT", "-t"},
         "File <big.txt> holds " + big_bytes + " bytes; a [1,2394] matrix in text takes at most 1125248."},
        {{"--rows"}, "..."},
        {{"-x"}, "..."},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const auto result = Run(c.args);
        EXPECT_EQ(result.status, 255) << result.output;
        EXPECT_EQ(Block(result.output), "") << result.output;
        const auto at = result.output.find("ERROR - ");
        ASSERT_NE(at, std::string::npos) << result.output;
        // The text between "ERROR - " (8 characters) and the end of that line.
        const std::string line = result.output.substr(at + 8, result.output.find('\n', at) - at - 8);
        // An expected text ending in "..." is matched as a prefix of the line.
        if (c.error.size() >= 3 && c.error.compare(c.error.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(line.rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << line;
        } else {
            EXPECT_EQ(line, c.error);
        }
        EXPECT_EQ(result.output.find("ERROR", at + 1), std::string::npos) << result.output;
    }
    // Help wins over values that are only checked later.
    const auto help = Run({"-h", "-f", "JSON", "-r", "1:2:3"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Row range e.g. 0:100"), std::string::npos);
}
