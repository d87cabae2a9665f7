// tabforge: writes one matrix file of a named kind, sized for a segment count.

#include <m1/tool/matrixTool.hpp>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace po = boost::program_options;
using m1::tool::ToolError;

const std::string g_app_name = "m1TabForge";

// Both the default segment count and the upper bound that Run checks.
constexpr int MAX_SEGMENTS = 798;
constexpr int PID_PARAMS = 10;

// Size rule of one kind: rows are rows_per_segment times N, or fixed_rows when that is 0, and
// columns work the same way with fixed_cols. P2EDC with N = 2 gives 6 x 12, and MEAS-PACT with N =
// 2 gives 1 x 6.
struct Kind {
    const char* name;
    const char* base_name;
    int rows_per_segment;
    int cols_per_segment;  // 0: the fixed column count below
    int fixed_cols;
    int fixed_rows;  // rows when rows_per_segment is 0
};

// Sizes are multiples of the segment count N.
constexpr std::array<Kind, 9> KINDS = {{
    {"P2EDC", "p2edc", 3, 6, 0, 0},
    {"PACT2MODES", "pact2modes", 3, 3, 0, 0},
    {"MODES2PACT", "modes2pact", 3, 3, 0, 0},
    {"T", "t", 6, 0, 2, 0},
    {"PSG2FDC", "psg2fdc", 3, 18, 0, 0},
    {"SG2P", "sg2p", 6, 12, 0, 0},
    {"PID", "pid-filters", 3, 0, PID_PARAMS, 0},
    {"MEAS-PACT", "meas-pact", 0, 3, 0, 1},
    {"MEAS-ES-PSG", "meas-es-psg", 0, 18, 0, 1},
}};

// Default filter and PID parameters of the first modes (kp, ki, kd, karw, bp,
// tt, n, ulow, uhigh, freq); further modes take GENERIC_PID.
constexpr float DEFAULT_KP[] = {0.071f, 0.071f, 0.06f,  0.058f, 0.057f, 0.057f, 0.055f,
                                0.054f, 0.05f,  0.025f, 0.025f, 0.013f, 0.011f, 0.011f,
                                0.01f,  0.005f, 0.005f, 0.001f, 0.001f, 0.001f, 0.001f};
// Number of table rows in DEFAULT_KP: 21.
constexpr int DEFAULT_PID_ROWS = sizeof(DEFAULT_KP) / sizeof(DEFAULT_KP[0]);
constexpr std::array<float, PID_PARAMS> GENERIC_PID = {0, 0, 0, 0, 1, 0.1f, 10, -10000, 10000, 30};

// Rows 0 to 20 take kp from the table and ki 200. karw is 12 for rows 0 to 12, 1 for rows 13 to 16
// and 0.05 for rows 17 to 20, and freq is 10 only for row 0. Row 13, for example, gives kp 0.011,
// karw 1, freq 30. Rows from 21 on take GENERIC_PID.
std::array<float, PID_PARAMS> DefaultPidRow(int row) {
    if (row >= DEFAULT_PID_ROWS) return GENERIC_PID;
    const float karw = row <= 12 ? 12.0f : row <= 16 ? 1.0f : 0.05f;
    const float freq = row == 0 ? 10.0f : 30.0f;
    return {DEFAULT_KP[row], 200, 0, karw, 1, 0.1f, 10, -10000, 10000, freq};
}

// values arrive zeroed and row-major, so ZERO needs no branch. IDENTITY sets element (j, j) for j
// below both dimensions: T of 4788 x 2 gets ones at indices 0 and 3.
void Fill(const std::string& fill, const std::string& name, int rows, int cols, std::vector<float>& values) {
    if (fill == "IDENTITY") {
        for (int j = 0; j < rows && j < cols; ++j) values[static_cast<std::size_t>(j) * cols + j] = 1.0f;
    } else if (fill == "RANDOM") {
        // Never seeded: every run writes the same values.
        for (float& v : values) {
            // Scales rand() by 2^-31, giving [0, 1) for results below 2^31; doubling and
            // subtracting 1 moves that to [-1, 1).
            v = static_cast<float>(std::rand()) * 0x1p-31f;
            v = v + v;
            v = v - 1.0f;
        }
    } else if (fill == "DEFAULT") {
        // DEFAULT data exists only for MEAS-PACT, MEAS-ES-PSG and PID. Every other kind throws,
        // and the tests match the message's spelling.
        if (name == "MEAS-PACT") {
            std::fill(values.begin(), values.end(), 1.2f);
        } else if (name == "MEAS-ES-PSG") {
            std::fill(values.begin(), values.end(), 1.1f);
        } else if (name == "PID") {
            for (int r = 0; r < rows; ++r) {
                const auto row = DefaultPidRow(r);
                // Each ten-value row goes to offset r * cols; cols is 10 for PID.
                std::copy(row.begin(), row.end(), values.begin() + static_cast<std::ptrdiff_t>(r) * cols);
            }
        } else {
            throw ToolError("DAFAULT data not available for matrix: " + name);
        }
    }
}

int Run(int argc, char** argv, log4cplus::Logger& logger) {
    po::options_description desc;
    m1::tool::AddCommonOptions(desc);
    desc.add_options()("output,o", po::value<std::string>(), "Output directory")(
        "name,n", po::value<std::string>(),
        "Matrix name ['P2EDC', 'PACT2MODES', 'MODES2PACT', 'PID', 'T', 'PSG2FDC','SG2P', 'SG2P', 'MEAS-PACT', "
        "'MEAS-ES-PSG']")("data,d", po::value<std::string>()->default_value("DEFAULT"),
                          "Fill the matrix with ['ZERO', 'IDENTITY', 'RANDOM', 'DEFAULT'] values")(
        "segments,s", po::value<int>()->default_value(MAX_SEGMENTS), "Number of segments [1..798]")(
        "with-timestamps,t", "Add time stamps column");
    m1::tool::AddFormatOption(desc);
    po::variables_map vm;
    // A true result, as for help, ends the run with status 0 before any option value is checked.
    if (m1::tool::ParseCommandLine(argc, argv, desc, vm, logger, g_app_name)) return 0;

    const std::string output = m1::tool::TextOption(vm, "output");
    LOG4CPLUS_DEBUG(logger, "Output directory: " << output);
    const std::string name = m1::tool::TextOption(vm, "name");
    const bool with_timestamps = vm.count("with-timestamps") != 0;
    LOG4CPLUS_DEBUG(logger, "Add timestamps: " << (with_timestamps ? 1 : 0));

    const int segments = vm["segments"].as<int>();
    // Checked before format, fill and name, so a bad segment count is reported even when those are
    // bad too.
    if (segments < 1 || segments > MAX_SEGMENTS) throw ToolError("Invalid number of segments: " + std::to_string(segments));
    LOG4CPLUS_DEBUG(logger, "Number of segments: " << segments);

    const std::string format_name = vm["format"].as<std::string>();
    const m1::fyrcore::FileFormat format = m1::tool::ParseFormat(format_name, logger);
    // Every format other than TEXT gets ".fits".
    const std::string extension = format == m1::fyrcore::TEXT ? ".txt" : ".fits";

    const std::string fill = vm["data"].as<std::string>();
    std::string suffix;
    // The file suffix comes from the fill: IDENTITY with FITS gives "-id.fits", so T writes
    // t-id.fits. An unknown fill throws before the name is looked up.
    if (fill == "IDENTITY") {
        suffix = "-id";
    } else if (fill == "RANDOM") {
        suffix = "-rnd";
    } else if (fill == "ZERO") {
        suffix = "-zero";
    } else if (fill == "DEFAULT") {
        suffix = "-dft";
    } else {
        throw ToolError("Invalid data type: " + fill);
    }
    suffix += extension;
    LOG4CPLUS_DEBUG(logger, "Data values: " << fill);

    // Exact, case-sensitive lookup: "pid" finds nothing and throws.
    const Kind* kind = nullptr;
    for (const Kind& k : KINDS) {
        if (name == k.name) {
            kind = &k;
            break;
        }
    }
    if (kind == nullptr) throw ToolError("Invalid matrix name: " + name);
    // MEAS-PACT with 2 segments: rows are fixed at 1, columns are 3 * 2 = 6, reported as "[1 x
    // 6]".
    const int rows = kind->rows_per_segment > 0 ? kind->rows_per_segment * segments : kind->fixed_rows;
    const int cols = kind->cols_per_segment > 0 ? kind->cols_per_segment * segments : kind->fixed_cols;
    // An empty output directory writes to the working directory; "out/" gives "out//…", which the
    // file system treats as "out/…".
    const std::string path = (output.empty() ? std::string() : output + "/") + kind->base_name + suffix;
    LOG4CPLUS_DEBUG(logger, "Matrix name: " << name);
    LOG4CPLUS_DEBUG(logger, "Filename: " << path);

    // The product is formed in size_t; the largest kind, PSG2FDC at 798 segments, needs 2394 *
    // 14364 floats.
    std::vector<float> values(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), 0.0f);
    Fill(fill, name, rows, cols, values);
    if (with_timestamps) {
        // One zero time stamp per row.
        const std::vector<double> timestamps(static_cast<std::size_t>(rows), 0.0);
        m1::fyrcore::SaveMatrixWithTimestamps(path, name, rows, cols, values, timestamps, true, format);
    } else {
        m1::fyrcore::SaveMatrix(path, name, rows, cols, values, true, format);
    }
    LOG4CPLUS_DEBUG(logger, g_app_name << " terminated.");
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return m1::tool::RunTool(argc, argv, g_app_name, Run); }
