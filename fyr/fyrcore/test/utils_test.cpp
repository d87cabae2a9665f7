/*
 * Checks the matrix file utilities: saving and loading float or double matrices as FITS binary
 * tables, FITS images or delimited text, optionally with one time stamp per row. An image keeps
 * its time stamps in a "-ts" companion file. MatrixFiles gives each test a fresh temporary
 * directory and removes it afterwards. The helpers build FITS files by hand from FitsHeader cards,
 * big-endian values and data padded to 2880-byte blocks. That lets the tests feed malformed,
 * forged, compressed, oversized or special files and compare exact messages, log lines, time and
 * peak memory. Separate tests cover text parsing, companion names, finiteness checks and reads
 * racing a FIFO.
 */
#include "m1/fyrcore/utils.hpp"
#include "textMatrix.hpp"

#include <koprt/exception.hpp>
#include <koprt/testing/captureAppender.hpp>
#include <koprt/testing/swapLoop.hpp>
#include <koprt/testing/testThread.hpp>
#include <m1/fyrcore/common.hpp>
#include <m1/fyrcore/testing/matrixFileMaker.hpp>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace m1::fyrcore;
namespace fs = std::filesystem;

namespace {

class MatrixFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in the array in place, so m_dir takes the name of the
        // directory it created.
        char tmpl[] = "/tmp/m1-matrix-files-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string Path(const std::string& name) const { return (fs::path(m_dir) / name).string(); }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void Write(const std::string& path, const std::string& content) {
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before the next line runs.
        std::ofstream(path, std::ios::binary) << content;
    }
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir)) names.push_back(entry.path().filename().string());
        // Sorted so a listing compares equal regardless of directory order.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string m_dir;
};

// Message of the kop::Exception that `action` throws; fails on anything else.
std::string ErrorOf(const std::function<void()>& action) {
    // kop::Exception is tried first. Any other exception, or none at all, records a failure and
    // yields an empty string, which no expected message equals.
    try {
        action();
    } catch (const kop::Exception& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a kop::Exception: " << e.what();
        return {};
    } catch (...) {
        ADD_FAILURE() << "unknown exception type";
        return {};
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

// Floats whose bit patterns must survive a FITS round trip.
std::vector<float> AwkwardValues(std::size_t n) {
    // Signed zeros, a subnormal, the float extremes and infinity test whether bits survive. Past
    // the eighth entry the values follow 0.1i - 7.3, for example i = 10 gives -6.3.
    const float specials[] = {0.0f,
                              -0.0f,
                              1.0f / 3.0f,
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::lowest(),
                              std::numeric_limits<float>::infinity(),
                              -1.2345678e-20f};
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = i < std::size(specials) ? specials[i] : 0.1f * float(i) - 7.3f;
    return v;
}

// The awkward values without infinity, which text reads back as 0 (a stream
// takes no "inf").
std::vector<float> FiniteAwkwardValues(std::size_t n) {
    std::vector<float> v = AwkwardValues(n);
    // Infinity becomes 2.5, which text reproduces exactly.
    std::replace_if(v.begin(), v.end(), [](float f) { return !std::isfinite(f); }, 2.5f);
    return v;
}

// Short decimals, exact through the text format's six digits.
std::vector<float> ShortDecimals(std::size_t n) {
    std::vector<float> v(n);
    // Quarter steps such as -1.5, -1.25 and 1.25 are exact in binary and within six digits.
    for (std::size_t i = 0; i < n; ++i) v[i] = 0.25f * float(i) - 1.5f;
    return v;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    // Compares bits, so -0.0 and 0.0 count as different where == would call them equal.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

using m1::fyrcore::testing::FitsHeader;
std::string Pad(std::string data) {
    // Rounds up to whole 2880-byte FITS blocks with NULs: 100 bytes become 2880, while 2880 and 0
    // stay as they are.
    data.resize((data.size() + 2879) / 2880 * 2880, '\0');
    return data;
}
std::string BigEndian(std::uint32_t v) {
    std::string s(4, '\0');
    // Most significant byte first. For example 3 becomes 00 00 00 03.
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
    return s;
}
std::string BigEndian(float f) { return BigEndian(std::bit_cast<std::uint32_t>(f)); }
// A primary header with no data, so a table can follow as the first extension.
const std::string EMPTY_PRIMARY = FitsHeader({{"SIMPLE", "T"}, {"BITPIX", "8"}, {"NAXIS", "0"}, {"EXTEND", "T"}});

using Cards = std::vector<std::pair<std::string, std::string>>;

std::string TableHeader(std::int64_t naxis1, std::int64_t naxis2, int pcount, const Cards& columns,
                        const Cards& extra = {}) {
    // NAXIS1 is the row width in bytes, NAXIS2 the row count and PCOUNT the heap size in bytes.
    // Each column adds a quoted TTYPEn/TFORMn pair, and extra cards come last.
    Cards cards = {{"XTENSION", "'BINTABLE'"},          {"BITPIX", "8"},
                   {"NAXIS", "2"},                      {"NAXIS1", std::to_string(naxis1)},
                   {"NAXIS2", std::to_string(naxis2)},  {"PCOUNT", std::to_string(pcount)},
                   {"GCOUNT", "1"},                     {"TFIELDS", std::to_string(columns.size())}};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        cards.emplace_back("TTYPE" + std::to_string(i + 1), "'" + columns[i].first + "'");
        cards.emplace_back("TFORM" + std::to_string(i + 1), "'" + columns[i].second + "'");
    }
    cards.insert(cards.end(), extra.begin(), extra.end());
    return EMPTY_PRIMARY + FitsHeader(cards);
}

std::string Table(int naxis1, int naxis2, int pcount, const Cards& columns, const std::string& data,
                  const Cards& extra = {}) {
    return TableHeader(naxis1, naxis2, pcount, columns, extra) + Pad(data);
}

}  // namespace

TEST_F(MatrixFiles, RoundTripEveryFormatAndShape) {
    struct Shape {
        int rows, cols;
    };
    const Shape shapes[] = {{1, 7}, {7, 1}, {3, 4}};
    const FileFormat formats[] = {FITS_BINTABLE, FITS_IMAGE, TEXT};
    for (const FileFormat format : formats) {
        for (const Shape s : shapes) {
            for (const bool with_ts : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "format " << format << " shape " << s.rows << "x" << s.cols
                                                  << " timestamps " << with_ts);
                const std::size_t n = static_cast<std::size_t>(s.rows * s.cols);
                // Text without time stamps has 6 digits: values exact at 6.
                const auto saved = format != TEXT ? AwkwardValues(n) : with_ts ? FiniteAwkwardValues(n) : ShortDecimals(n);
                std::vector<double> ts;
                // The 1e-7 offset on 1.7e9 survives only with full double precision.
                for (int r = 0; r < s.rows; ++r) ts.push_back(1.7e9 + 0.001 * r + 1e-7);
                const std::string file = Path("m.fits");
                if (with_ts) {
                    SaveMatrixWithTimestamps(file, "M", s.rows, s.cols, saved, ts, true, format);
                } else {
                    SaveMatrix(file, "M", s.rows, s.cols, saved, true, format);
                }
                int rows = s.rows, cols = s.cols;
                std::vector<float> loaded;
                std::vector<double> loaded_ts;
                if (with_ts) {
                    LoadMatrixWithTimestamps(file, "M", rows, cols, loaded, loaded_ts, format);
                    EXPECT_EQ(loaded_ts, ts);
                } else {
                    LoadMatrix(file, "M", rows, cols, loaded, format);
                }
                EXPECT_EQ(rows, s.rows);
                EXPECT_EQ(cols, s.cols);
                EXPECT_TRUE(SameBits(loaded, saved));
            }
        }
    }
    // Nothing but the target and, for images, the time-stamp file remains.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"m-ts.fits", "m.fits"}));
}

// A matrix passed from format to format, text with time stamps among them,
// comes back with every value it had.
TEST_F(MatrixFiles, ValuesSurviveEveryFormatInTurn) {
    const FileFormat chain[] = {FITS_BINTABLE, TEXT, FITS_IMAGE, TEXT, FITS_BINTABLE};
    // Generic over the element type, so the same chain runs for floats and doubles.
    const auto check = [&](const auto& saved, bool with_ts) {
        using V = typename std::decay_t<decltype(saved)>::value_type;
        SCOPED_TRACE(::testing::Message() << sizeof(V) << "-byte values, timestamps " << with_ts);
        const std::vector<double> ts = {1.7e9 + 1e-7, 0.1, 1.0 / 3.0};
        // Each step saves what the previous step loaded, so any loss would carry forward to the
        // final comparison.
        std::vector<V> values = saved;
        int step = 0;
        for (const FileFormat format : chain) {
            const std::string file = Path("chain-" + std::to_string(step++) + (format == TEXT ? ".txt" : ".fits"));
            int rows = 3, cols = 4;
            std::vector<double> loaded_ts;
            if (with_ts) {
                SaveMatrixWithTimestamps(file, "M", rows, cols, values, ts, true, format);
                LoadMatrixWithTimestamps(file, "M", rows, cols, values, loaded_ts, format);
                EXPECT_EQ(loaded_ts, ts) << file;
            } else {
                SaveMatrix(file, "M", rows, cols, values, true, format);
                LoadMatrix(file, "M", rows, cols, values, format);
            }
            ASSERT_EQ(values.size(), saved.size()) << file;
            EXPECT_EQ(std::memcmp(values.data(), saved.data(), saved.size() * sizeof(V)), 0) << file;
        }
    };
    // Negative zero, a subnormal, and values one ulp above 1..6 need every digit to come back
    // exact.
    std::vector<double> doubles = {0.1, -0.0, 1e-310, 1.0 / 3.0, -2.5e300, 7.0};
    for (int i = 0; i < 6; ++i) doubles.push_back(std::nextafter(1.0 + i, 2.0 + i));
    check(FiniteAwkwardValues(12), true);
    check(doubles, true);
    check(ShortDecimals(12), false);
    // No more digits than a value needs.
    SaveMatrix(Path("short.txt"), "S", 1, 3, std::vector<float>{1.2f, 0.071f, 30.0f}, true, TEXT);
    // Each value is written with the fewest digits that restore it.
    EXPECT_EQ(Read(Path("short.txt")), "1.2,0.071,30\n");
}

// Without time stamps a text matrix has 6 significant digits a value (%g), of
// floats and doubles alike; with them 17.
TEST_F(MatrixFiles, TextWithoutTimestampsHasSixSignificantDigits) {
    const std::vector<double> values = {1.0 / 3.0, 0.68037546, -2.5e-7, 123456789.0, 1e-310, 100000.0, 1234567.0};
    // %g gives six significant digits. 123456789 becomes 1.23457e+08, and the subnormal double
    // prints as 1e-310.
    const std::string six = "0.333333,0.680375,-2.5e-07,1.23457e+08,1e-310,100000,1.23457e+06\n";
    SaveMatrix(Path("d.txt"), "D", 1, 7, values, true, TEXT);
    EXPECT_EQ(Read(Path("d.txt")), six);
    std::vector<float> floats(values.begin(), values.end() - 2);
    floats.push_back(100000.0f);
    floats.push_back(1234567.0f);
    // As a float, 1e-310 would become 0, so index 4 is set to 1e-30.
    floats[4] = 1e-30f;
    SaveMatrix(Path("f.txt"), "F", 1, 7, floats, true, TEXT);
    EXPECT_EQ(Read(Path("f.txt")), "0.333333,0.680375,-2.5e-07,1.23457e+08,1e-30,100000,1.23457e+06\n");
    // Writing directly with no time stamps and ";" as the delimiter.
    SaveMatrixToText(Path("g.txt"), 1, 2, {}, std::vector<float>{1.0f / 3.0f, 2.0f}, ";");
    EXPECT_EQ(Read(Path("g.txt")), "0.333333;2\n");
}

TEST_F(MatrixFiles, DoubleMatricesRoundTripBitForBit) {
    const std::vector<double> saved = {0.1, -0.0, 1e-310, 1.0 / 3.0, -2.5e300, 7.0};
    for (const bool with_ts : {false, true}) {
        for (const FileFormat format : {FITS_BINTABLE, FITS_IMAGE}) {
            const std::vector<double> ts = {1.0, 2.0, 3.0};
            if (with_ts) {
                SaveMatrixWithTimestamps(Path("d.fits"), "D", 3, 2, saved, ts, true, format);
            } else {
                SaveMatrix(Path("d.fits"), "D", 3, 2, saved, true, format);
            }
            int rows = 3, cols = 2;
            std::vector<double> loaded;
            // A file saved with time stamps also loads through plain LoadMatrix.
            LoadMatrix(Path("d.fits"), "D", rows, cols, loaded, format);
            ASSERT_EQ(loaded.size(), saved.size());
            EXPECT_EQ(std::memcmp(loaded.data(), saved.data(), saved.size() * sizeof(double)), 0)
                << format << " " << with_ts;
        }
    }
}

// Large data units are read in parts by several threads: every layout must
// come back whole, with no part misplaced (each value differs from the others).
TEST_F(MatrixFiles, LargeMatricesReadInPartsRoundTrip) {
    const int rows = 1031;
    // 1031·4099 = 4,226,069 floats, or 16,904,276 bytes. The values i - 1e6 stay below 2^24 in
    // magnitude, so each is exact and different from every other.
    const int cols = 4099;  // 16.9 MB of floats: not a whole number of read blocks
    std::vector<float> saved(static_cast<std::size_t>(rows) * cols);
    for (std::size_t i = 0; i < saved.size(); ++i) saved[i] = static_cast<float>(i) - 1e6f;
    std::vector<double> ts;
    for (int r = 0; r < rows; ++r) ts.push_back(1.7e9 + 0.001 * r);
    for (const FileFormat format : {FITS_BINTABLE, FITS_IMAGE}) {
        for (const bool with_ts : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "format " << format << " timestamps " << with_ts);
            const std::string file = Path("large.fits");
            int r = rows, c = cols;
            std::vector<float> loaded;
            std::vector<double> loaded_ts;
            if (with_ts) {
                SaveMatrixWithTimestamps(file, "L", rows, cols, saved, ts, true, format);
                LoadMatrixWithTimestamps(file, "L", r, c, loaded, loaded_ts, format);
                EXPECT_EQ(loaded_ts, ts);
            } else {
                SaveMatrix(file, "L", rows, cols, saved, true, format);
                LoadMatrix(file, "L", r, c, loaded, format);
            }
            EXPECT_TRUE(SameBits(loaded, saved));
        }
    }
}

TEST_F(MatrixFiles, WrittenFilesPassFitsverify) {
    const auto values = AwkwardValues(12);
    const std::vector<double> ts = {0.5, 1.5, 2.5};
    SaveMatrix(Path("table.fits"), "P2EDC", 3, 4, values, true, FITS_BINTABLE);
    SaveMatrixWithTimestamps(Path("table-ts.fits"), "P2EDC", 3, 4, values, ts, true, FITS_BINTABLE);
    SaveMatrixWithTimestamps(Path("image.fits"), "P2EDC", 3, 4, values, ts, true, FITS_IMAGE);
    // image-ts.fits is the companion written by the image save just above.
    for (const char* name : {"table.fits", "table-ts.fits", "image.fits", "image-ts.fits"}) {
        // stderr is merged so that any complaint appears in the failure output. Both exit status 0
        // and the clean summary line are required.
        const std::string cmd = "fitsverify " + Path(name) + " 2>&1";
        FILE* pipe = ::popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buf[4096];
        std::string out;
        while (std::fgets(buf, sizeof(buf), pipe) != nullptr) out += buf;
        EXPECT_EQ(::pclose(pipe), 0) << out;
        EXPECT_NE(out.find("Verification found 0 warning(s) and 0 error(s)."), std::string::npos) << out;
    }
}

TEST_F(MatrixFiles, LayoutOfEachFormat) {
    const std::vector<float> v = {1, 2, 3, 4, 5, 6};
    SaveMatrixWithTimestamps(Path("t.fits"), "PID", 2, 3, v, {0.1, 0.2}, true, FITS_BINTABLE);
    const std::string table = Read(Path("t.fits"));
    // The time-stamp column comes first as one double with a unit. The matrix is 3 floats per row
    // over 2 rows.
    for (const char* card : {"EXTNAME = 'TABLE_BINARY'", "TTYPE1  = 'Timestamps'", "TFORM1  = '1D", "TUNIT1  = 's",
                             "TTYPE2  = 'PID", "TFORM2  = '3E", "NAXIS2  =                    2"}) {
        EXPECT_NE(table.find(card), std::string::npos) << card;
    }
    EXPECT_EQ(table.find("TUNIT2"), std::string::npos);

    SaveMatrix(Path("i.fits"), "PID", 2, 3, v, true, FITS_IMAGE);
    const std::string image = Read(Path("i.fits"));
    // FITS lists the fastest axis first, so NAXIS1 is the column count 3 and NAXIS2 the row count
    // 2.
    for (const char* card : {"BITPIX  =                  -32", "NAXIS1  =                    3",
                             "NAXIS2  =                    2", "HISTORY Generic History String",
                             "COMMENT Generic Comment"}) {
        EXPECT_NE(image.find(card), std::string::npos) << card;
    }
    int rows = -1, cols = -1;
    std::vector<float> loaded;
    LoadMatrix(Path("i.fits"), "PID", rows, cols, loaded, FITS_IMAGE);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(cols, 3);
    EXPECT_EQ(loaded, v);

    SaveMatrix(Path("a.txt"), "A", 2, 2, std::vector<float>{1, 2, 3, 4}, true, TEXT);
    EXPECT_EQ(Read(Path("a.txt")), "1,2\n3,4\n");
    SaveMatrixWithTimestamps(Path("b.txt"), "B", 2, 2, std::vector<float>{1, 2, 3, 4}, {0.1, 0.2}, true, TEXT);
    // Time stamps are written with 17 significant digits, so 0.1 prints as 0.10000000000000001.
    EXPECT_EQ(Read(Path("b.txt")), "0.10000000000000001,1,2\n0.20000000000000001,3,4\n");
    SaveMatrix(Path("c.txt"), "C", 1, 1, std::vector<float>{1.0f / 3.0f}, true, TEXT);
    EXPECT_EQ(Read(Path("c.txt")), "0.333333\n");
    SaveMatrixToText(Path("d.txt"), 1, 2, {}, std::vector<float>{1, 2}, "");
    // An empty delimiter writes a space.
    EXPECT_EQ(Read(Path("d.txt")), "1 2\n");
}

TEST_F(MatrixFiles, OnlyRowsTimesColsAndRowsTimestampsAreWritten) {
    // Only rows × cols values and rows time stamps are written: the fifth value and the last two
    // stamps are dropped.
    SaveMatrixWithTimestamps(Path("x.txt"), "X", 2, 2, std::vector<float>{1, 2, 3, 4, 5}, {1, 2, 3, 4}, true, TEXT);
    EXPECT_EQ(Read(Path("x.txt")), "1,1,2\n2,3,4\n");
    SaveMatrixWithTimestamps(Path("x.fits"), "X", 2, 2, std::vector<float>{1, 2, 3, 4, 5}, {1, 2, 3, 4}, true,
                             FITS_BINTABLE);
    int rows = -1, cols = -1;
    std::vector<float> v;
    std::vector<double> ts;
    LoadMatrixWithTimestamps(Path("x.fits"), "X", rows, cols, v, ts, FITS_BINTABLE);
    EXPECT_EQ(v, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(ts, (std::vector<double>{1, 2}));
}

TEST_F(MatrixFiles, SaveArgumentErrors) {
    const std::vector<float> six(6, 1.0f);
    const std::string file = Path("s.fits");
    struct Case {
        int rows, cols;
        std::vector<float> values;
        std::vector<double> ts;
        bool with_ts;
        std::string message;
    } cases[] = {
        {0, 3, six, {}, false, "Matrix S has invalid size [0,3] or no elements."},
        {2, 0, six, {}, false, "Matrix S has invalid size [2,0] or no elements."},
        {-2, -3, six, {}, false, "Matrix S has invalid size [-2,-3] or no elements."},
        {2, 3, {}, {}, false, "Matrix S has invalid size [2,3] or no elements."},
        {2, 3, std::vector<float>(5, 1.0f), {}, false,
         "Size mismatch: values size is 5 but file should contain 6 elements!"},
        {3, 2, six, {0, 1}, true, "Size mismatch: timestamps size is 2 but file should contain 3 rows."},
        {3, 2, six, {}, true, "Size mismatch: timestamps size is 0 but file should contain 3 rows."},
    };
    // Each refusal is the same in all three formats.
    for (const auto& c : cases) {
        for (const FileFormat format : {FITS_BINTABLE, FITS_IMAGE, TEXT}) {
            EXPECT_EQ(ErrorOf([&] {
                          if (c.with_ts) {
                              SaveMatrixWithTimestamps(file, "S", c.rows, c.cols, c.values, c.ts, true, format);
                          } else {
                              SaveMatrix(file, "S", c.rows, c.cols, c.values, true, format);
                          }
                      }),
                      c.message);
        }
    }
    // The format writers check the sizes they are given too.
    EXPECT_EQ(ErrorOf([&] { SaveMatrixToText(file, 3, 2, {0.0}, six, ","); }),
              "Size mismatch: timestamps size is 1 but file should contain 3 rows.");
    EXPECT_EQ(ErrorOf([&] { SaveMatrixToFitsBinTable(file, "S", 3, 3, {}, six); }),
              "Size mismatch: values size is 6 but file should contain 9 elements!");
    // An empty file name skips the save, and the listing stays empty.
    SaveMatrix(std::string(), "S", 2, 3, six, true, FITS_BINTABLE);
    SaveMatrixWithTimestamps(std::string(), "S", 2, 3, six, {}, true, FITS_BINTABLE);
    EXPECT_TRUE(Listing().empty());
}

TEST_F(MatrixFiles, OverwriteFalseRefusesAndLeavesFilesAlone) {
    const std::vector<float> v = {1, 2};
    for (const FileFormat format : {FITS_BINTABLE, FITS_IMAGE, TEXT}) {
        const std::string file = Path("o.fits");
        Write(file, "old");
        // Overwrite false refuses an existing file and leaves "old" as it was.
        EXPECT_EQ(ErrorOf([&] { SaveMatrix(file, "O", 1, 2, v, false, format); }), "File " + file + " exists already.");
        EXPECT_EQ(Read(file), "old");
        fs::remove(file);
    }
    // The image's time-stamp file is checked before anything is written.
    Write(Path("o-ts.fits"), "old ts");
    EXPECT_EQ(ErrorOf([&] { SaveMatrixWithTimestamps(Path("o.fits"), "O", 1, 2, v, {0.0}, false, FITS_IMAGE); }),
              "File " + Path("o-ts.fits") + " exists already.");
    EXPECT_EQ(Listing(), std::vector<std::string>{"o-ts.fits"});

    SaveMatrixWithTimestamps(Path("o.fits"), "O", 1, 2, v, {0.0}, true, FITS_IMAGE);
    std::vector<double> ts;
    int rows = -1, cols = -1;
    std::vector<float> loaded;
    LoadMatrixWithTimestamps(Path("o.fits"), "O", rows, cols, loaded, ts, FITS_IMAGE);
    EXPECT_EQ(ts, std::vector<double>{0.0});
    EXPECT_EQ(Listing(), (std::vector<std::string>{"o-ts.fits", "o.fits"}));
}

namespace {
// Exits 0 when a save under a 64 KiB file-size limit fails with a write error.
void SaveUnderFileSizeLimit(const std::string& file, FileFormat format) {
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ. Ignoring it turns the overflowing write into an error
    // the save can report. 100·1000 floats, 400,000 bytes, are far past the 65,536-byte limit.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string message =
        ErrorOf([&] { SaveMatrix(file, "BIG", 100, 1000, std::vector<float>(100000, 1.5f), true, format); });
    // _Exit ends the death-test child at once. The exit status is 0 only when the message starts
    // with the write-failure text for this file.
    std::_Exit(message.rfind("Not able to write file <" + file + ">", 0) == 0 ? 0 : 1);
}
}  // namespace

TEST_F(MatrixFiles, FailedSaveKeepsTheOldFile) {
    // The child process can write at most 64 KiB per file: the big save fails
    // half-way, as on a full disk.
    const std::string file = Path("big.fits");
    SaveMatrix(file, "BIG", 2, 2, std::vector<float>{1, 2, 3, 4}, true, FITS_BINTABLE);
    const std::string before = Read(file);
    for (const FileFormat format : {FITS_BINTABLE, FITS_IMAGE, TEXT}) {
        // Runs in a child, so the file-size limit never touches this process.
        EXPECT_EXIT(SaveUnderFileSizeLimit(file, format), ::testing::ExitedWithCode(0), "");
        // The old file is intact, and no temporary file is left beside it.
        EXPECT_EQ(Read(file), before);
        EXPECT_EQ(Listing(), std::vector<std::string>{"big.fits"});
    }
    // A target directory that does not exist.
    EXPECT_EQ(ErrorOf([&] { SaveMatrix(Path("no/such.fits"), "X", 1, 1, std::vector<float>{1}, true, TEXT); })
                  .find("Not able to create file <" + Path("no/such.fits") + ">"),
              0u);
}

// An image saved with time stamps replaces both files or neither: a
// directory where the time-stamp file goes leaves the old image as it was.
TEST_F(MatrixFiles, FailedImageSaveKeepsBothOldFiles) {
    const std::string file = Path("img.fits");
    SaveMatrixWithTimestamps(file, "I", 1, 2, std::vector<float>{1, 2}, {0.5}, true, FITS_IMAGE);
    const std::string before = Read(file);
    // The companion's place is taken by a directory, so replacing it must fail.
    fs::remove(Path("img-ts.fits"));
    fs::create_directory(Path("img-ts.fits"));
    EXPECT_EQ(ErrorOf([&] {
                  SaveMatrixWithTimestamps(file, "I", 1, 2, std::vector<float>{3, 4}, {1.5}, true, FITS_IMAGE);
              }).rfind("Not able to replace file <" + Path("img-ts.fits") + ">", 0),
              0u);
    EXPECT_EQ(Read(file), before);
    EXPECT_TRUE(fs::is_directory(Path("img-ts.fits")));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"img-ts.fits", "img.fits"}));
}

TEST_F(MatrixFiles, BadInputGivesClearErrors) {
    SaveMatrix(Path("good.fits"), "G", 20, 30, AwkwardValues(600), true, FITS_BINTABLE);
    SaveMatrix(Path("good-image.fits"), "G", 20, 30, AwkwardValues(600), true, FITS_IMAGE);
    const std::string table = Read(Path("good.fits"));
    const std::string image = Read(Path("good-image.fits"));
    Write(Path("text.fits"), "1,2,3\n");
    // cut-table keeps the primary block, the table header block and 100 bytes of data. cut-image
    // keeps its one header block and 100 data bytes.
    Write(Path("cut-table.fits"), table.substr(0, 2880 * 2 + 100));
    Write(Path("cut-image.fits"), image.substr(0, 2880 + 100));
    // The first 2000 bytes end inside the first header block.
    Write(Path("header-only.fits"), table.substr(0, 2000));
    Write(Path("no-column.fits"), Table(0, 0, 0, {}, ""));
    // NAXIS1 0 cannot hold a 1D and a 1E column, which need 12 bytes.
    Write(Path("bad-width.fits"), Table(0, 1, 0, {{"T", "1D"}, {"M", "1E"}}, ""));
    Write(Path("strings.fits"), Table(4, 1, 0, {{"NAME", "4A"}}, "abcd"));
    // Variable-length rows of 3 and 2 elements.
    std::string heap;
    // The heap holds five floats, 20 bytes, matching PCOUNT.
    for (float f : {1.f, 2.f, 3.f, 4.f, 5.f}) heap += BigEndian(f);
    // Each descriptor is (count, heap offset): row 1 has 3 elements at byte 0 and row 2 has 2 at
    // byte 12. NAXIS1 8 is one descriptor of two 32-bit integers.
    Write(Path("ragged.fits"),
          Table(8, 2, 20, {{"M", "1PE(3)"}}, BigEndian(3u) + BigEndian(0u) + BigEndian(2u) + BigEndian(12u) + heap));
    // A descriptor claiming 2^28 elements of a 20-byte heap.
    Write(Path("forged.fits"), Table(8, 1, 20, {{"M", "1PE(3)"}}, BigEndian(1u << 28) + BigEndian(0u) + heap));
    // Headers that cannot describe their file: refused before the FITS library sizes anything from them.
    const auto forged_table = [&](const std::string& name, const std::string& naxis1, const std::string& naxis2,
                                  const std::string& tfields) {
        // NAXIS1, NAXIS2 and TFIELDS are written verbatim, which is how blank, negative, NaN,
        // quoted and oversized values get in.
        Write(Path(name), EMPTY_PRIMARY +
                              FitsHeader({{"XTENSION", "'BINTABLE'"}, {"BITPIX", "8"}, {"NAXIS", "2"}, {"NAXIS1", naxis1},
                                      {"NAXIS2", naxis2}, {"PCOUNT", "0"}, {"GCOUNT", "1"}, {"TFIELDS", tfields},
                                      {"TTYPE1", "'M'"}, {"TFORM1", "'1E'"}}) +
                              Pad(BigEndian(1.5f)));
    };
    forged_table("blank-rows.fits", "4", "", "1");
    forged_table("negative-rows.fits", "4", "-1", "1");
    forged_table("nan-rows.fits", "4", "NaN", "1");
    forged_table("float-width.fits", "1E400", "1", "1");
    forged_table("text-width.fits", "'abc'", "1", "1");
    forged_table("many-fields.fits", "4", "1", "2147483647");
    // 10^12 rows of 4 bytes promise 4,000,000,000,000 bytes.
    forged_table("many-rows.fits", "4", "1000000000000", "1");
    forged_table("overflow.fits", "9000000000000000000", "9000000000000000000", "1");
    // (2^31 - 1)² · 4 = 18,446,744,056,529,682,436 bytes, which still fits in 64 bits.
    Write(Path("huge-image.fits"), FitsHeader({{"SIMPLE", "T"}, {"BITPIX", "-32"}, {"NAXIS", "2"}, {"NAXIS1", "2147483647"},
                                           {"NAXIS2", "2147483647"}}) +
                                       Pad(BigEndian(1.5f)));
    // 1C and 1M are complex columns of 8 and 16 bytes a value.
    Write(Path("complex.fits"), Table(8, 1, 0, {{"M", "1C"}}, BigEndian(1.5f) + BigEndian(2.5f)));
    Write(Path("dcomplex.fits"), Table(16, 1, 0, {{"M", "1M"}}, std::string(16, '\0')));
    const auto malformed = [&](const std::string& name, const std::string& what) {
        return "Malformed FITS file <" + Path(name) + ">: in the first extension's header, " + what;
    };
    Write(Path("ragged.txt"), "1,2,3\n4,5\n");
    // 1e99 is beyond float range.
    Write(Path("huge.txt"), "1,1e99\n");
    // Structure the headers get wrong: a heap start inside the rows or one that
    // leaves the descriptors outside the heap, rows beyond the file, no rows
    // where a matrix is expected.
    const std::string descriptor = BigEndian(3u) + BigEndian(0u);
    // Rows take 8 bytes and the heap 12, so a valid THEAP lies in 8..20. A value of 4 points
    // inside the rows.
    Write(Path("theap-in-rows.fits"), Table(8, 1, 12, {{"M", "1PE(3)"}}, descriptor + heap.substr(0, 12),
                                            {{"THEAP", "4"}}));
    // The heap starts 8 bytes into the 20 after the rows: 12 bytes, too few
    // for 3 elements from its byte 4.
    Write(Path("theap-gap.fits"),
          Table(8, 1, 20, {{"M", "1PE(3)"}}, BigEndian(3u) + BigEndian(4u) + heap, {{"THEAP", "16"}}));
    std::string nine_rows;
    // Nine rows of 2394 floats are present, but NAXIS2 claims 19. That promises 19·9576 = 181,944
    // bytes.
    for (int i = 0; i < 9 * 2394; ++i) nine_rows += BigEndian(1.5f);
    Write(Path("rows-beyond.fits"), Table(2394 * 4, 19, 0, {{"M", "2394E"}}, nine_rows));
    // The same cut table behind gzip must be refused with the same promise.
    ASSERT_EQ(std::system(("gzip -c " + Path("rows-beyond.fits") + " > " + Path("rows-beyond.fits.gz")).c_str()), 0);
    Write(Path("no-rows.fits"), Table(12, 0, 0, {{"M", "3E"}}, ""));
    // An image header of 0 rows and 3 columns.
    Write(Path("no-rows-image.fits"), m1::fyrcore::testing::FitsImageHeader(0, 3));
    Write(Path("no-rows.txt"), "# nothing\n");
    Write(Path("lzw.fits.Z"), std::string("\x1f\x9d\x90SIMPLE", 9));
    Write(Path("corrupt.fits.gz"), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03garbage", 17));
    std::filesystem::create_directory(Path("a-dir.fits"));
    // Opening a FIFO for reading would block until a writer appears.
    ASSERT_EQ(mkfifo(Path("a-fifo.fits").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Path("a-fifo.txt").c_str(), 0600), 0);

    struct Case {
        std::string file;
        FileFormat format;
        int rows, cols;
        std::string message;  // expected start of the message
    } cases[] = {
        {"missing.fits", FITS_BINTABLE, -1, -1, "Not able to find file <" + Path("missing.fits") + ">."},
        {"missing.txt", TEXT, -1, -1, "Not able to find file <" + Path("missing.txt") + ">."},
        {"text.fits", FITS_BINTABLE, -1, -1, Path("text.fits") + ": "},
        {"text.fits", FITS_IMAGE, -1, -1, Path("text.fits") + ": "},
        {"cut-table.fits", FITS_BINTABLE, -1, -1, "Truncated FITS file <" + Path("cut-table.fits") + ">"},
        {"cut-image.fits", FITS_IMAGE, -1, -1, "Truncated FITS file <" + Path("cut-image.fits") + ">"},
        {"header-only.fits", FITS_BINTABLE, -1, -1, Path("header-only.fits") + ": "},
        {"good-image.fits", FITS_BINTABLE, -1, -1, "No binary table in <" + Path("good-image.fits") + ">"},
        {"good.fits", FITS_IMAGE, -1, -1, "No image in <" + Path("good.fits") + ">"},
        {"no-column.fits", FITS_BINTABLE, -1, -1, "The binary table in <" + Path("no-column.fits") + "> has no"},
        {"bad-width.fits", FITS_BINTABLE, -1, -1, Path("bad-width.fits") + ": "},
        {"strings.fits", FITS_BINTABLE, -1, -1, "Column 1 of the binary table in <" + Path("strings.fits") + ">"},
        {"ragged.fits", FITS_BINTABLE, -1, -1, "Ill formed matrix in <" + Path("ragged.fits") + "> binary table."},
        {"forged.fits", FITS_BINTABLE, -1, -1, "Truncated FITS file <" + Path("forged.fits") + ">: row 1 "},
        {"blank-rows.fits", FITS_BINTABLE, -1, -1, malformed("blank-rows.fits", "NAXIS2 = '' is not an integer.")},
        {"negative-rows.fits", FITS_BINTABLE, -1, -1, malformed("negative-rows.fits", "NAXIS2 = -1 is outside 0..")},
        {"nan-rows.fits", FITS_BINTABLE, -1, -1, malformed("nan-rows.fits", "NAXIS2 = 'NaN' is not an integer.")},
        {"float-width.fits", FITS_BINTABLE, -1, -1, malformed("float-width.fits", "NAXIS1 = '1E400' is not an")},
        {"text-width.fits", FITS_BINTABLE, -1, -1, malformed("text-width.fits", "NAXIS1 = ''abc'' is not an")},
        {"many-fields.fits", FITS_BINTABLE, -1, -1, malformed("many-fields.fits", "TFIELDS = 2147483647 is outside 0..999.")},
        {"many-rows.fits", FITS_BINTABLE, -1, -1,
         "Truncated FITS file <" + Path("many-rows.fits") + ">: the first extension's header promises 4000000000000 "},
        {"overflow.fits", FITS_BINTABLE, -1, -1, malformed("overflow.fits", "the axes describe more data")},
        {"huge-image.fits", FITS_IMAGE, -1, -1,
         "Truncated FITS file <" + Path("huge-image.fits") + ">: the primary header promises 18446744056529682436 "},
        {"complex.fits", FITS_BINTABLE, -1, -1,
         "Column 1 of the binary table in <" + Path("complex.fits") + "> does not hold real numbers."},
        {"dcomplex.fits", FITS_BINTABLE, -1, -1,
         "Column 1 of the binary table in <" + Path("dcomplex.fits") + "> does not hold real numbers."},
        {"ragged.txt", TEXT, -1, -1, "Ill formed matrix: " + Path("ragged.txt")},
        {"huge.txt", TEXT, -1, -1, "Converting 1e99 (out of range) at line 1"},
        {"good.fits", FITS_BINTABLE, -1, 31,
         "Matrix M (" + Path("good.fits") + ") has dimension [20,30], expecting [20,31]"},
        {"good-image.fits", FITS_IMAGE, 21, -1,
         "Matrix M (" + Path("good-image.fits") + ") has dimension [20,30], expecting [21,30]"},
        {"theap-in-rows.fits", FITS_BINTABLE, -1, -1, malformed("theap-in-rows.fits", "THEAP = 4 is outside 8..20.")},
        {"theap-gap.fits", FITS_BINTABLE, -1, -1,
         "Truncated FITS file <" + Path("theap-gap.fits") + ">: row 1 of the matrix column lies outside"},
        {"rows-beyond.fits", FITS_BINTABLE, -1, 2394,
         "Truncated FITS file <" + Path("rows-beyond.fits") + ">: the first extension's header promises 181944 "},
        {"rows-beyond.fits.gz", FITS_BINTABLE, -1, 2394,
         "Truncated FITS file <" + Path("rows-beyond.fits.gz") + ">: the first extension's header promises 181944 "},
        {"no-rows.fits", FITS_BINTABLE, -1, 3,
         "Matrix M (" + Path("no-rows.fits") + ") has dimension [0,0], expecting [0,3]"},
        {"no-rows-image.fits", FITS_IMAGE, 1, 3,
         "Matrix M (" + Path("no-rows-image.fits") + ") has dimension [0,3], expecting [1,3]"},
        {"no-rows.txt", TEXT, -1, 3, "Matrix M (" + Path("no-rows.txt") + ") has dimension [0,0], expecting [0,3]"},
        {"no-rows.fits", FITS_BINTABLE, 1, 3,
         "Matrix M (" + Path("no-rows.fits") + ") has dimension [0,0], expecting [1,3]"},
        {"lzw.fits.Z", FITS_BINTABLE, -1, -1,
         "File <" + Path("lzw.fits.Z") + "> is compressed in a form other than gzip, which is not read."},
        {"corrupt.fits.gz", FITS_BINTABLE, -1, -1, "Not able to expand <" + Path("corrupt.fits.gz") + ">: "},
        // Only regular files are read, and the rest named for what they are:
        // a FIFO would hold the reader forever.
        {"a-dir.fits", FITS_BINTABLE, -1, -1, "File <" + Path("a-dir.fits") + "> is a directory, not a regular file."},
        {"a-fifo.fits", FITS_BINTABLE, -1, -1, "File <" + Path("a-fifo.fits") + "> is a FIFO, not a regular file."},
        {"a-fifo.txt", TEXT, -1, -1, "File <" + Path("a-fifo.txt") + "> is a FIFO, not a regular file."},
    };
    for (const auto& c : cases) {
        // Each file is loaded twice, with and without time stamps.
        SCOPED_TRACE(c.file + " as format " + std::to_string(c.format));
        int rows = c.rows, cols = c.cols;
        std::vector<float> v;
        std::vector<double> ts;
        const std::string plain = ErrorOf([&] { LoadMatrix(Path(c.file), "M", rows, cols, v, c.format); });
        // rfind(message, 0) == 0 means the error starts with the expected text.
        EXPECT_EQ(plain.rfind(c.message, 0), 0u) << plain;
        // A failed load may have written rows and cols, so they are reset before the second call.
        rows = c.rows;
        cols = c.cols;
        const std::string with_ts =
            ErrorOf([&] { LoadMatrixWithTimestamps(Path(c.file), "M", rows, cols, v, ts, c.format); });
        // Only non-empty is required here, since a time-stamp load may fail on a different part of
        // the file first.
        EXPECT_FALSE(with_ts.empty());
        // The FITS library's own lines name the file by its path too, never
        // by the name it was opened under.
        for (const std::string& error : {plain, with_ts}) {
            EXPECT_EQ(error.find("m1fd://"), std::string::npos) << error;
            EXPECT_EQ(error.find("expanded.fits"), std::string::npos) << error;
        }
    }
}

TEST_F(MatrixFiles, TextReaderRules) {
    // rows and cols start at 99 and the vectors hold 42. This shows every field is overwritten,
    // including for an empty file, which gives 0 × 0. Blanks around fields, comment lines, blank
    // lines, lines of delimiters only and empty fields are all skipped. With time stamps, the
    // first field of each line is the stamp, so "2e1y" gives 20.
    struct Case {
        std::string content;
        bool with_ts;
        int rows, cols;
        std::vector<float> values;
        std::vector<double> ts;
    } cases[] = {
        {" 1 , 2 ,3  \n", false, 1, 3, {1, 2, 3}, {}},
        {"# comment\n\n  \n1,2\n,,,\n3,4\n", false, 2, 2, {1, 2, 3, 4}, {}},
        {",1,,2,\n", false, 1, 2, {1, 2}, {}},
        {"0.5,1,2\n0.75,3,4", true, 2, 2, {1, 2, 3, 4}, {0.5, 0.75}},
        {"+1,-2,1e3\n", false, 1, 3, {1, -2, 1000}, {}},
        // A field is read as far as it is a number; without a number it is 0.
        {"1,2\nx,2\n", false, 2, 2, {1, 2, 0, 2}, {}},
        {"2.5abc,+-2,1e,-,.5,inf,0x10,1.2.3,7 8\n", false, 1, 9, {2.5f, 0, 0, 0, 0.5f, 0, 0, 1.2f, 7}, {}},
        {"x,1\n2e1y,3\n", true, 2, 1, {1, 3}, {0.0, 20.0}},
        // Below the float range: the nearest float, as a double-precision tool meant it.
        {"1e-50,-1e-300,1e-45,1e-999,-1e-99999\n", false, 1, 5,
         {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), 0.0f, -0.0f}, {}},
        {"", false, 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Write(Path("r.txt"), c.content);
        int rows = 99, cols = 99;
        std::vector<float> v = {42.0f};
        std::vector<double> ts = {42.0};
        LoadMatrixFromText(Path("r.txt"), rows, cols, v, ts, c.with_ts, ",");
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(cols, c.cols);
        EXPECT_EQ(v, c.values);
        if (c.with_ts) {
            EXPECT_EQ(ts, c.ts);
        }
    }
}

// A scale of 0 is read as the file says: every value is the offset.
TEST_F(MatrixFiles, ZeroScaleReadsEveryValueAsTheOffset) {
    // TSCAL 0 with TZERO 5 makes each of the four values 5.
    Write(Path("tscal.fits"),
          Table(8, 2, 0, {{"M", "2E"}}, BigEndian(1.5f) + BigEndian(2.5f) + BigEndian(3.5f) + BigEndian(4.5f),
                {{"TSCAL1", "0.0"}, {"TZERO1", "5.0"}}));
    // Column 1 is the time stamps, scaled to 7. Column 2 is the matrix, scaled to 5.
    Write(Path("tscal-ts.fits"), Table(8, 1, 0, {{"T", "1E"}, {"M", "1E"}}, BigEndian(1.5f) + BigEndian(2.5f),
                                       {{"TSCAL1", "0"}, {"TZERO1", "7"}, {"TSCAL2", "0"}, {"TZERO2", "5"}}));
    // BSCALE 0 with BZERO 5 does the same for an image.
    Write(Path("bscale.fits"), FitsHeader({{"SIMPLE", "T"}, {"BITPIX", "-32"}, {"NAXIS", "2"}, {"NAXIS1", "2"},
                                           {"NAXIS2", "1"}, {"BSCALE", "0"}, {"BZERO", "5"}}) +
                                   Pad(BigEndian(1.5f) + BigEndian(2.5f)));
    int rows = -1, cols = -1;
    std::vector<float> v;
    LoadMatrix(Path("tscal.fits"), "M", rows, cols, v, FITS_BINTABLE);
    EXPECT_EQ(v, std::vector<float>(4, 5.0f));
    rows = cols = -1;
    std::vector<double> ts;
    LoadMatrixWithTimestamps(Path("tscal-ts.fits"), "M", rows, cols, v, ts, FITS_BINTABLE);
    EXPECT_EQ(v, std::vector<float>{5.0f});
    EXPECT_EQ(ts, std::vector<double>{7.0});
    rows = cols = -1;
    LoadMatrix(Path("bscale.fits"), "M", rows, cols, v, FITS_IMAGE);
    EXPECT_EQ(v, std::vector<float>(2, 5.0f));
}

TEST_F(MatrixFiles, BinTableColumnsAndEmptyTables) {
    // Three columns: the matrix is column 1.
    Write(Path("three.fits"), Table(12, 1, 0, {{"A", "1E"}, {"B", "1E"}, {"C", "1E"}},
                                    BigEndian(1.5f) + BigEndian(2.5f) + BigEndian(3.5f)));
    int rows = -1, cols = -1;
    std::vector<float> v;
    std::vector<double> ts = {9.0};
    // With three columns the time stamps keep their old value 9.0.
    LoadMatrixWithTimestamps(Path("three.fits"), "M", rows, cols, v, ts, FITS_BINTABLE);
    EXPECT_EQ(v, std::vector<float>{1.5f});
    EXPECT_EQ(ts, std::vector<double>{9.0});
    // Two columns: the first is time stamps whatever its name.
    Write(Path("two.fits"), Table(8, 1, 0, {{"A", "1E"}, {"B", "1E"}}, BigEndian(1.5f) + BigEndian(2.5f)));
    rows = cols = -1;
    // With two columns, 1.5 becomes the time stamp and 2.5 the matrix.
    LoadMatrixWithTimestamps(Path("two.fits"), "M", rows, cols, v, ts, FITS_BINTABLE);
    EXPECT_EQ(v, std::vector<float>{2.5f});
    EXPECT_EQ(ts, std::vector<double>{1.5});
    // No rows: 0 x 0.
    Write(Path("empty.fits"), Table(16, 0, 0, {{"M", "4E"}}, ""));
    rows = cols = -1;
    LoadMatrix(Path("empty.fits"), "M", rows, cols, v, FITS_BINTABLE);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(cols, 0);
    EXPECT_TRUE(v.empty());
    // Without a time-stamp column the caller's time stamps stay as they were.
    SaveMatrix(Path("plain.fits"), "M", 2, 1, std::vector<float>{1, 2}, true, FITS_BINTABLE);
    ts = {0.0, 0.0};
    rows = cols = -1;
    LoadMatrixWithTimestamps(Path("plain.fits"), "M", rows, cols, v, ts, FITS_BINTABLE);
    EXPECT_EQ(ts, (std::vector<double>{0.0, 0.0}));
}

// An image of no rows is a matrix of no rows wherever the row count is open,
// with or without a width expected.
TEST_F(MatrixFiles, ImageWithoutRowsLoadsWithItsWidth) {
    // The companion of 0 rows and 1 column gives the empty time-stamp list.
    Write(Path("empty.fits"), m1::fyrcore::testing::FitsImageHeader(0, 3));
    Write(Path("empty-ts.fits"), m1::fyrcore::testing::FitsImageHeader(0, 1));
    for (const int expected_cols : {3, -1}) {
        for (const bool with_ts : {false, true}) {
            SCOPED_TRACE("expected columns " + std::to_string(expected_cols) + ", time stamps " +
                         std::to_string(with_ts));
            int rows = -1, cols = expected_cols;
            std::vector<float> v = {7.0f};
            std::vector<double> ts = {9.0};
            if (with_ts) {
                LoadMatrixWithTimestamps(Path("empty.fits"), "M", rows, cols, v, ts, FITS_IMAGE);
                EXPECT_TRUE(ts.empty());
            } else {
                LoadMatrix(Path("empty.fits"), "M", rows, cols, v, FITS_IMAGE);
            }
            EXPECT_EQ(rows, 0);
            // The width comes from the header even when the caller left it open (-1).
            EXPECT_EQ(cols, 3);
            EXPECT_TRUE(v.empty());
        }
    }
}

TEST_F(MatrixFiles, LoadMatrixAcrossFormatsAndNames) {
    const std::vector<float> v = {1, 2, 3, 4};
    const std::vector<double> ts = {0.5, 1.5};
    // Time stamps are an extra text column to LoadMatrix, invisible in a table,
    // and an image ignores its companion.
    SaveMatrixWithTimestamps(Path("m.txt"), "M", 2, 2, v, ts, true, TEXT);
    SaveMatrixWithTimestamps(Path("m.fits"), "M", 2, 2, v, ts, true, FITS_BINTABLE);
    SaveMatrixWithTimestamps(Path("i.fits"), "M", 2, 2, v, ts, true, FITS_IMAGE);
    struct Case {
        std::string file;
        FileFormat format;
        int cols;
        std::vector<float> values;
    } cases[] = {{"m.txt", TEXT, 3, {0.5, 1, 2, 1.5, 3, 4}}, {"m.fits", FITS_BINTABLE, 2, v}, {"i.fits", FITS_IMAGE, 2, v}};
    for (const auto& c : cases) {
        int rows = -1, cols = -1;
        std::vector<float> loaded = {7.0f};
        LoadMatrix(Path(c.file), "M", rows, cols, loaded, c.format);
        EXPECT_EQ(rows, 2) << c.file;
        EXPECT_EQ(cols, c.cols) << c.file;
        EXPECT_EQ(loaded, c.values) << c.file;
    }
    // Without the companion an image with time stamps cannot load.
    fs::remove(Path("i-ts.fits"));
    int rows = -1, cols = -1;
    std::vector<float> loaded;
    std::vector<double> loaded_ts;
    EXPECT_EQ(ErrorOf([&] { LoadMatrixWithTimestamps(Path("i.fits"), "M", rows, cols, loaded, loaded_ts, FITS_IMAGE); }),
              "Not able to find file <" + Path("i-ts.fits") + ">.");
    // An empty name leaves everything as it was.
    rows = 5;
    cols = 6;
    loaded = {1.0f};
    // An empty name touches neither the sizes nor the values.
    LoadMatrix(std::string(), "M", rows, cols, loaded, FITS_BINTABLE);
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(cols, 6);
    EXPECT_EQ(loaded, std::vector<float>{1.0f});
    // Names are taken literally, never as the FITS library's file-name syntax.
    for (const char* name : {"m[1].fits", "!bang.fits", "a b(c).fits"}) {
        SaveMatrix(Path(name), "M", 2, 2, v, true, FITS_BINTABLE);
        rows = cols = -1;
        LoadMatrix(Path(name), "M", rows, cols, loaded, FITS_BINTABLE);
        EXPECT_EQ(loaded, v) << name;
        EXPECT_TRUE(fs::exists(Path(name))) << name;
    }
}

TEST_F(MatrixFiles, CompressedFilesLoadLikeAnyFitsReaderReadsThem) {
    // Large enough that the compressed file is far smaller than its data.
    const auto saved = AwkwardValues(40 * 300);
    const std::vector<double> ts(40, 0.25);
    SaveMatrixWithTimestamps(Path("t.fits"), "M", 40, 300, saved, ts, true, FITS_BINTABLE);
    SaveMatrix(Path("i.fits"), "M", 40, 300, saved, true, FITS_IMAGE);
    ASSERT_EQ(std::system(("gzip " + Path("t.fits") + " " + Path("i.fits")).c_str()), 0);
    ASSERT_LT(fs::file_size(Path("t.fits.gz")), 40u * 300u * sizeof(float));
    for (const auto& [file, format] : {std::pair{"t.fits.gz", FITS_BINTABLE}, std::pair{"i.fits.gz", FITS_IMAGE}}) {
        SCOPED_TRACE(file);
        int rows = 40, cols = 300;
        std::vector<float> loaded;
        std::vector<double> loaded_ts;
        LoadMatrix(Path(file), "M", rows, cols, loaded, format);
        EXPECT_TRUE(SameBits(loaded, saved));
        if (format == FITS_BINTABLE) {
            LoadMatrixWithTimestamps(Path(file), "M", rows, cols, loaded, loaded_ts, format);
            EXPECT_EQ(loaded_ts, ts);
        }
    }
    // A compressed file cut short is still refused.
    std::string gz = Read(Path("t.fits.gz"));
    // Keeping half of the compressed bytes must still produce an error.
    Write(Path("cut.fits.gz"), gz.substr(0, gz.size() / 2));
    int rows = -1, cols = -1;
    std::vector<float> loaded;
    EXPECT_FALSE(ErrorOf([&] { LoadMatrix(Path("cut.fits.gz"), "M", rows, cols, loaded, FITS_BINTABLE); }).empty());
}

// Peak resident memory of the process so far, in bytes.
std::uint64_t PeakMemory() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes. The peak never falls, so a difference measures how much
    // the peak grew.
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// A compressed file expands no further than what its caller expects: one that
// would expand to gigabytes is refused from its headers, in little time and
// memory, with the file named; compressed files of the expected size load.
TEST_F(MatrixFiles, CompressedFilesExpandNoFurtherThanTheCallerExpects) {
    using m1::fyrcore::testing::FitsImageHeader;
    using m1::fyrcore::testing::WriteGzipBomb;
    constexpr std::int64_t COLS = 2394;
    constexpr std::int64_t ROW_BYTES = COLS * 4;
    // 3·2^30 / 9576 rounds down to 336,385 rows, which is 3,221,222,760 data bytes.
    constexpr std::int64_t BOMB_ROWS = (std::int64_t{3} << 30) / ROW_BYTES;  // 3 GiB of data
    const std::string bomb_bytes = std::to_string(BOMB_ROWS * ROW_BYTES);
    WriteGzipBomb(Path("table-bomb.fits.gz"), TableHeader(ROW_BYTES, BOMB_ROWS, 0, {{"M", "2394E"}}),
                  static_cast<std::uint64_t>(BOMB_ROWS * ROW_BYTES));
    WriteGzipBomb(Path("image-bomb.fits.gz"), FitsImageHeader(BOMB_ROWS, COLS),
                  static_cast<std::uint64_t>(BOMB_ROWS * ROW_BYTES));
    // The compressed bomb must stay under 8 MiB on disk.
    ASSERT_LT(fs::file_size(Path("table-bomb.fits.gz")), std::uintmax_t{8} << 20);
    // Beside them, files of the expected size in the same form: one row, as
    // floats and as doubles.
    WriteGzipBomb(Path("row.fits.gz"), TableHeader(ROW_BYTES, 1, 0, {{"M", "2394E"}}), 4 * 2880);
    WriteGzipBomb(Path("row-d.fits.gz"), TableHeader(2 * ROW_BYTES, 1, 0, {{"M", "2394D"}}), 7 * 2880);
    WriteGzipBomb(Path("image.fits.gz"), FitsImageHeader(3, COLS), 10 * 2880);

    // Prefix of the refusal, naming the file, the promised size and what the caller's matrix
    // allows.
    const auto limit = [&](const std::string& file, const std::string& matrix) {
        return "Compressed FITS file <" + Path(file) + "> would expand to " + bomb_bytes + " data bytes; " + matrix +
               " takes at most ";
    };
    struct Case {
        std::string file;
        FileFormat format;
        int rows, cols;
        std::string message;  // expected start; empty: loads
    } cases[] = {
        {"table-bomb.fits.gz", FITS_BINTABLE, 1, COLS, limit("table-bomb.fits.gz", "a [1,2394] matrix")},
        {"table-bomb.fits.gz", FITS_BINTABLE, -1, COLS,
         limit("table-bomb.fits.gz", "a matrix of open size") + std::to_string(MAX_EXPANDED_MATRIX_BYTES) + "."},
        {"image-bomb.fits.gz", FITS_IMAGE, -1, -1, limit("image-bomb.fits.gz", "a matrix of open size")},
        // A table behind a primary image is not reached through the image.
        {"image-bomb.fits.gz", FITS_BINTABLE, 1, COLS, limit("image-bomb.fits.gz", "a [1,2394] matrix")},
        {"row.fits.gz", FITS_BINTABLE, 1, COLS, ""},
        {"row.fits.gz", FITS_BINTABLE, -1, -1, ""},
        {"row-d.fits.gz", FITS_BINTABLE, 1, COLS, ""},
        {"image.fits.gz", FITS_IMAGE, 3, COLS, ""},
        {"image.fits.gz", FITS_IMAGE, -1, COLS, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " as format " + std::to_string(c.format) + " expecting " + std::to_string(c.rows));
        // Each case must finish within 2 s (scaled) and raise the peak by under 64 MiB, so a
        // refusal cannot come after expanding the data.
        const std::uint64_t peak = PeakMemory();
        const auto start = std::chrono::steady_clock::now();
        int rows = c.rows, cols = c.cols;
        std::vector<float> values;
        if (c.message.empty()) {
            LoadMatrix(Path(c.file), "M", rows, cols, values, c.format);
            EXPECT_EQ(cols, COLS);
            // The expanded data is all zeros, so each loaded value is 0.
            EXPECT_EQ(values, std::vector<float>(static_cast<std::size_t>(rows) * COLS, 0.0f));
            int check_rows = rows;
            if (c.format == FITS_BINTABLE) CheckMatrixFile(Path(c.file), "M", check_rows, cols);
        } else {
            const std::string error = ErrorOf([&] { LoadMatrix(Path(c.file), "M", rows, cols, values, c.format); });
            EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
            if (c.format == FITS_BINTABLE && c.rows > 0) {
                // CheckMatrixFile with a fixed row count refuses with the same text.
                EXPECT_EQ(ErrorOf([&] { CheckMatrixFile(Path(c.file), "M", c.rows, c.cols); }).rfind(c.message, 0),
                          0u);
            }
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, kop::testing::Scaled(std::chrono::seconds(2)));
        EXPECT_LT(PeakMemory() - peak, std::uint64_t{64} << 20);
    }
}

// A text matrix is no larger than its caller's matrix can be written in: one
// beyond that (sparse here: it costs no disk) is refused before it is read,
// in little time and memory, naming the file, its size and the bound; one at
// the bound loads. Where the size is open, a gigabyte of NUL bytes is within
// the bound and refused at its first byte.
TEST_F(MatrixFiles, TextFilesAreNoLargerThanTheCallerExpects) {
    constexpr int COLS = 2394;
    // The bound for one row of 2394 columns is 2394·32 + 64 + 2^20 = 1,125,248 bytes.
    constexpr std::uint64_t ROW_BOUND = std::uint64_t{COLS} * 32 + 64 + (std::uint64_t{1} << 20);
    const auto sparse = [&](const std::string& name, std::uint64_t size) {
        // resize_file extends the empty file with zero bytes, which costs no disk.
        Write(Path(name), "");
        fs::resize_file(Path(name), size);
    };
    const std::uint64_t open_bound = MaxOpenTextMatrixBytes();
    sparse("open.txt", open_bound + 1);
    sparse("row.txt", ROW_BOUND + 1);
    sparse("nul.txt", std::uint64_t{1} << 30);
    // One row of ones, blanks to the bound.
    std::string row;
    for (int c = 0; c < COLS; ++c) row += c == 0 ? "1" : ",1";
    // One "1" plus 2393 ",1" is 4787 bytes. Blanks pad it so that, with the newline, the file is
    // exactly ROW_BOUND bytes.
    Write(Path("at-bound.txt"), row + std::string(ROW_BOUND - row.size() - 1, ' ') + "\n");
    const auto refusal = [&](const std::string& file, std::uint64_t size, const std::string& matrix,
                             std::uint64_t bound) {
        return "File <" + Path(file) + "> holds " + std::to_string(size) + " bytes; " + matrix + " takes at most " +
               std::to_string(bound) + ".";
    };
    const std::string open = refusal("open.txt", open_bound + 1, "a text matrix of open size", open_bound);
    struct Case {
        std::string file;
        int rows, cols;
        bool stamped;
        std::string message;  // empty: loads
    } cases[] = {
        {"open.txt", -1, -1, false, open},
        {"open.txt", -1, COLS, true, open},
        {"open.txt", 1, COLS, false, refusal("open.txt", open_bound + 1, "a [1,2394] matrix in text", ROW_BOUND)},
        {"row.txt", 1, COLS, false, refusal("row.txt", ROW_BOUND + 1, "a [1,2394] matrix in text", ROW_BOUND)},
        {"at-bound.txt", 1, COLS, false, ""},
        {"at-bound.txt", -1, -1, false, ""},
        {"nul.txt", -1, -1, false, "Ill formed matrix: " + Path("nul.txt")},
        {"nul.txt", -1, COLS, true, "Ill formed matrix: " + Path("nul.txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " expecting [" + std::to_string(c.rows) + "," + std::to_string(c.cols) + "]");
        const std::uint64_t peak = PeakMemory();
        const auto start = std::chrono::steady_clock::now();
        int rows = c.rows, cols = c.cols;
        std::vector<float> values;
        std::vector<double> stamps;
        const auto load = [&] {
            if (c.stamped) {
                LoadMatrixWithTimestamps(Path(c.file), "M", rows, cols, values, stamps, TEXT);
            } else {
                LoadMatrix(Path(c.file), "M", rows, cols, values, TEXT);
            }
        };
        if (c.message.empty()) {
            load();
            EXPECT_EQ(values, std::vector<float>(COLS, 1.0f));
        } else {
            EXPECT_EQ(ErrorOf(load), c.message);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, kop::testing::Scaled(std::chrono::seconds(2)));
        EXPECT_LT(PeakMemory() - peak, std::uint64_t{64} << 20);
    }
    int rows = 0, cols = 0;
    std::vector<float> values;
    std::vector<double> stamps;
    // Reading through LoadMatrixFromText directly applies the same open-size bound.
    EXPECT_EQ(ErrorOf([&] { LoadMatrixFromText(Path("open.txt"), rows, cols, values, stamps, false, ","); }), open);
}

// A text matrix holds no more rows, columns or elements than the callers'
// int sizes take; small bounds stand in for 2^31 - 1 here. At a bound it
// loads; one beyond is refused naming the file, with the line in the log.
TEST_F(MatrixFiles, TextMatricesBeyondIntSizesAreRefused) {
    // At most 3 rows, 3 columns and 6 elements.
    const TextMatrixBounds bounds{3, 3, 6};
    struct Case {
        std::string content;
        bool stamped;
        int rows, cols;  // -1: refused
        std::string logged;
    } cases[] = {
        {"1,2\n3,4\n5,6\n", false, 3, 2, ""},
        {"1,2,3\n4,5,6\n", false, 2, 3, ""},
        {"0.5,1,2,3\n1.5,4,5,6\n", true, 2, 3, ""},
        {"1\n\n# c\n2\n3\n4\n", false, -1, -1, "line 6 makes more than 3 rows"},
        {"1,2,3,4\n", false, -1, -1, "line 1 makes more than 3 columns"},
        {"0.5,1,2,3,4\n", true, -1, -1, "line 1 makes more than 3 columns"},
        {"1,2,3\n4,5,6\n7,8,9\n", false, -1, -1, "line 3 makes more than 6 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Write(Path("b.txt"), c.content);
        auto capture = kop::testing::CaptureAppender::Attach(GetLogger());
        int rows = 99, cols = 99;
        std::vector<float> values;
        std::vector<double> stamps;
        const auto read = [&] {
            // -1, -1 leave the expected size open, so only the bounds can refuse.
            ReadTextMatrix(kop::RegularFile::Open(Path("b.txt")), -1, -1, rows, cols, values, stamps, c.stamped, ",",
                           bounds);
        };
        if (c.rows >= 0) {
            read();
            EXPECT_EQ(rows, c.rows);
            EXPECT_EQ(cols, c.cols);
            EXPECT_EQ(values.size(), static_cast<std::size_t>(c.rows * c.cols));
        } else {
            EXPECT_EQ(ErrorOf(read), "Matrix in <" + Path("b.txt") + "> is too large.");
            std::vector<std::string> errors;
            for (const auto& e : kop::testing::CaptureAppender::Events(capture)) {
                if (e.getLogLevel() == log4cplus::ERROR_LOG_LEVEL) errors.push_back(e.getMessage());
            }
            // Exactly one ERROR line per refusal, naming the line and the bound it broke.
            EXPECT_EQ(errors, std::vector<std::string>{"Matrix too large: " + c.logged});
        }
        kop::testing::CaptureAppender::Detach(GetLogger(), capture);
    }
}

// Lines are counted in 64 bits: a field beyond its type's range in a file of
// more lines than an int counts names its own line, not a wrapped one.
TEST(TextFields, AFieldOutOfRangeNamesItsLineCountedIn64Bits) {
    // 2,147,483,659 is 2^31 + 11, past any int, and UINT64_MAX must print whole.
    for (const std::uint64_t line : {std::uint64_t{1}, std::uint64_t{2147483659}, UINT64_MAX}) {
        SCOPED_TRACE(line);
        const std::string at = " (out of range) at line " + std::to_string(line);
        EXPECT_EQ(ErrorOf([&] { ReadTextField<float>("1e39", line); }), "Converting 1e39" + at);
        EXPECT_EQ(ErrorOf([&] { ReadTextField<double>("-1e999,", line); }), "Converting -1e999," + at);
        // Text after the number is ignored, so "2.5e3x" reads as 2500.
        EXPECT_EQ(ReadTextField<double>("2.5e3x", line), 2500.0);
    }
}

TEST_F(MatrixFiles, LogLines) {
    auto capture = kop::testing::CaptureAppender::Attach(GetLogger());
    // Lines are shown as read: a carriage return and an escape sequence too.
    Write(Path("r.txt"), "1,2,3\r\n,,,\n# c\x1b[2J\n\n4,5\n");
    int rows = -1, cols = -1;
    std::vector<float> v;
    // Lines numbered from 1; the row count compared with "line 0", the first data line.
    const std::string error = ErrorOf([&] { LoadMatrix(Path("r.txt"), "R", rows, cols, v, TEXT); });
    EXPECT_EQ(error, "Ill formed matrix: " + Path("r.txt"));
    SaveMatrix(Path("s.fits"), "S", 1, 1, std::vector<float>{1}, true, FITS_BINTABLE);
    // The second save of the same file logs "Overwriting" before "Saved".
    SaveMatrix(Path("s.fits"), "S", 1, 1, std::vector<float>{1}, true, FITS_BINTABLE);
    SaveMatrix(std::string(), "S", 1, 1, std::vector<float>{1}, true, FITS_BINTABLE);
    rows = cols = -1;
    LoadMatrix(Path("s.fits"), "S", rows, cols, v, FITS_BINTABLE);
    LoadMatrix(std::string(), "E", rows, cols, v, FITS_BINTABLE);
    std::vector<std::pair<int, std::string>> lines;
    for (const auto& e : kop::testing::CaptureAppender::Events(capture)) {
        // TRACE events are left out; DEBUG and above are kept.
        if (e.getLogLevel() >= log4cplus::DEBUG_LOG_LEVEL) lines.emplace_back(e.getLogLevel(), e.getMessage());
    }
    kop::testing::CaptureAppender::Detach(GetLogger(), capture);
    const std::vector<std::pair<int, std::string>> expected = {
        {log4cplus::DEBUG_LOG_LEVEL, "[line 1] <1,2,3\r>"},
        {log4cplus::DEBUG_LOG_LEVEL, "[line 2] <,,,>"},
        {log4cplus::WARN_LOG_LEVEL, "Skipped empty row at line 2"},
        {log4cplus::DEBUG_LOG_LEVEL, "[line 3] <# c\x1b[2J>"},
        {log4cplus::DEBUG_LOG_LEVEL, "Skipped comment at line 3"},
        {log4cplus::DEBUG_LOG_LEVEL, "[line 4] <>"},
        {log4cplus::DEBUG_LOG_LEVEL, "Skipped empty row at line 4"},
        {log4cplus::DEBUG_LOG_LEVEL, "[line 5] <4,5>"},
        {log4cplus::ERROR_LOG_LEVEL, "Ill formed matrix: line 5 has 2 columns while line 0 has 3"},
        {log4cplus::DEBUG_LOG_LEVEL, "Saved S [1 x 1] to file: " + Path("s.fits")},
        {log4cplus::DEBUG_LOG_LEVEL, "Overwriting file <" + Path("s.fits") + ">."},
        {log4cplus::DEBUG_LOG_LEVEL, "Saved S [1 x 1] to file: " + Path("s.fits")},
        {log4cplus::DEBUG_LOG_LEVEL, "Skipped saving empty filename for S"},
        {log4cplus::DEBUG_LOG_LEVEL, "Loaded S [1 x 1] from file: " + Path("s.fits")},
        {log4cplus::DEBUG_LOG_LEVEL, "Empty filename, skipped loading of E matrix."},
    };
    EXPECT_EQ(lines, expected);
}

TEST(MatrixFileNames, CompanionName) {
    // .fits and .fits.gz give a "-ts.fits" companion. Any other name just gets "-ts" appended.
    const std::pair<std::string, std::string> cases[] = {{"run.fits", "run-ts.fits"},
                                                         {"run.fits.gz", "run-ts.fits"},
                                                         {"run.txt", "run.txt-ts"},
                                                         {"run", "run-ts"},
                                                         {"/d/a.fits/b.fits", "/d/a-ts.fits"}};
    for (const auto& [file, companion] : cases) EXPECT_EQ(TimestampsFileName(file), companion) << file;
}

TEST(MatrixFileNames, CheckForExpectedSize) {
    struct Case {
        int e, f;
        bool result;
        int e_after, f_after;
    } cases[] = {{-1, -1, true, 3, 4}, {3, -1, true, 3, 4}, {2, -1, false, 2, 4}, {-1, 5, false, 3, 5}, {3, 4, true, 3, 4}};
    for (auto c : cases) {
        int e = c.e, f = c.f;
        EXPECT_EQ(CheckForExpectedSize(3, 4, e, f), c.result);
        EXPECT_EQ(e, c.e_after);
        EXPECT_EQ(f, c.f_after);
    }
    EXPECT_EQ(ConvertTypeToFitsType<float>(), "E");
    EXPECT_EQ(ConvertTypeToFitsBitPix<float>(), -32);
    EXPECT_EQ(ConvertTypeToFitsBitPix<double>(), -64);
}

// A NaN or an infinity anywhere, in the vectorised body or the tail.
TEST(FiniteValues, EveryPositionAndKindIsFound) {
    const float inf = std::numeric_limits<float>::infinity();
    const float bad[] = {std::nanf(""), -std::nanf(""), inf, -inf};
    // Sizes 0, 1, 7, 8 and 14,364 reach the empty case, the tail only, and longer bodies with and
    // without a tail.
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{14364}}) {
        std::vector<float> values = AwkwardValues(n);
        // Infinity among the specials becomes 1.0, so the base vector is finite.
        std::replace(values.begin(), values.end(), inf, 1.0f);
        EXPECT_TRUE(AllFinite(values)) << n;
        EXPECT_NO_THROW(RequireFinite(values, "V"));
        for (const std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
            // For n = 0, n - 1 wraps to SIZE_MAX, so every position is skipped.
            if (at >= n) continue;
            for (const float b : bad) {
                std::vector<float> with = values;
                with[at] = b;
                EXPECT_FALSE(AllFinite(with)) << n << " " << at << " " << b;
            }
        }
    }
    std::vector<float> matrix(6, 1.0f);
    matrix[4] = std::nanf("");
    // Index 4 in rows of 3 is row 1, column 1, counted from 0.
    EXPECT_EQ(ErrorOf([&] { RequireFinite(matrix, "Matrix M (m.fits)", 3); }),
              "Matrix M (m.fits): the value at index 4 (row 1, column 1) is not a finite number (nan).");
}

// The size of a matrix file without reading its data.
TEST_F(MatrixFiles, CheckMatrixFileReadsTheDimensionsOnly) {
    const std::string file = Path("m.fits");
    SaveMatrix<float>(file, "M", 3, 4, ShortDecimals(12), true, FITS_BINTABLE);
    EXPECT_NO_THROW(CheckMatrixFile(file, "M", 3, 4));
    {
        std::ofstream(Path("text.fits")) << "1,2\n";
    }
    // Cut inside its data: the header alone promises more than is there.
    const std::string whole = Read(file);
    // Dropping the last 2880-byte block leaves a header that promises more data than the file
    // holds.
    std::ofstream(Path("cut.fits"), std::ios::binary) << whole.substr(0, whole.size() - 2880);
    const struct {
        std::string file;
        int rows, cols;
        std::string message;
    } cases[] = {
        {file, 4, 3, "Matrix M (" + file + ") has dimension [3,4], expecting [4,3]"},
        {Path("none.fits"), 3, 4, "Not able to find file <" + Path("none.fits") + "> for M."},
        {Path("text.fits"), 3, 4, Path("text.fits")},
        {Path("cut.fits"), 3, 4, "Truncated FITS file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Matched anywhere in the message. The second ErrorOf call only supplies the text for a
        // failure.
        EXPECT_NE(ErrorOf([&] { CheckMatrixFile(c.file, "M", c.rows, c.cols); }).find(c.message), std::string::npos)
            << ErrorOf([&] { CheckMatrixFile(c.file, "M", c.rows, c.cols); });
    }
}

// A FIFO exchanged with a good matrix file many times a second: every read
// either takes the whole good file or refuses the FIFO for what it is, and
// none waits on the FIFO, whatever the format and at whichever step of the
// read the names change.
TEST_F(MatrixFiles, AFileSwappedForAFifoIsReadWholeOrRefusedNeverWaitedOn) {
    const std::vector<float> values = ShortDecimals(12);
    SaveMatrix<float>(Path("table.fits"), "M", 3, 4, values, true, FITS_BINTABLE);
    SaveMatrix<float>(Path("image.fits"), "M", 3, 4, values, true, FITS_IMAGE);
    SaveMatrix<float>(Path("text.txt"), "M", 3, 4, values, true, TEXT);
    ASSERT_EQ(std::system(("gzip -c " + Path("table.fits") + " > " + Path("table.fits.gz")).c_str()), 0);
    const struct {
        std::string file;
        FileFormat format;
        bool check_only;  // CheckMatrixFile instead of LoadMatrix
    } cases[] = {
        {"table.fits", FITS_BINTABLE, false}, {"table.fits.gz", FITS_BINTABLE, false},
        {"image.fits", FITS_IMAGE, false},    {"text.txt", TEXT, false},
        {"table.fits", FITS_BINTABLE, true},
    };
    // The deadline and the swap loop share this limit, scaled for slow machines.
    constexpr std::chrono::seconds LIMIT{20};
    int fifos = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + (c.check_only ? " checked" : " loaded"));
        const std::string fifo = Path("fifo-" + std::to_string(++fifos));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::string refusal = "File <" + Path(c.file) + "> is a FIFO, not a regular file.";
        int loaded = 0;
        int refused = 0;
        int calls = 0;
        {
            // Per the test's comment, the loop exchanges the file and the FIFO many times a second
            // until it is destroyed at the end of this block.
            kop::testing::SwapLoop swaps(Path(c.file), fifo);
            const auto deadline = std::chrono::steady_clock::now() + kop::testing::Scaled(LIMIT);
            // RunsWithin reports whether the body returned within the limit. A read blocked on the
            // FIFO would keep it running.
            const bool in_time = swaps.RunsWithin(LIMIT, [&] {
                // Both outcomes, and enough calls to meet the names at every
                // step; a reader let go after the limit stops at once.
                while ((loaded == 0 || refused == 0 || calls < 50) && std::chrono::steady_clock::now() < deadline) {
                    ++calls;
                    int rows = 3, cols = 4;
                    std::vector<float> read;
                    try {
                        if (c.check_only) {
                            CheckMatrixFile(Path(c.file), "M", rows, cols);
                        } else {
                            LoadMatrix(Path(c.file), "M", rows, cols, read, c.format);
                            // A read that succeeds must return the whole file, never part of it.
                            EXPECT_EQ(read, values);
                        }
                        ++loaded;
                    } catch (const kop::Exception& e) {
                        // A refusal must name the FIFO, never any other error.
                        EXPECT_EQ(e.what(), refusal);
                        ++refused;
                    }
                }
            });
            EXPECT_TRUE(in_time) << "a read waited on the FIFO (" << calls << " calls, " << swaps.Swaps() << " swaps)";
        }
        EXPECT_GT(loaded, 0);
        EXPECT_GT(refused, 0);
    }
}
