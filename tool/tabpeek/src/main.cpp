// tabpeek: loads one matrix file, checks its size against the named kind and
// prints a block of rows and columns.

#include <m1/tool/matrixTool.hpp>

#include <array>
#include <iomanip>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace po = boost::program_options;
using m1::tool::ToolError;

const std::string g_app_name = "m1TabPeek";

// Marks an open dimension, and is also the start value of rows and cols before loading.
constexpr int ANY = -1;

// A kind's expected dimensions at 798 segments; ANY accepts any count.
struct ExpectedSize {
    const char* name;
    int rows;
    int cols;
};

// Sizes of a mirror of 798 segments; names not listed accept any size.
constexpr std::array<ExpectedSize, 14> SIZES = {{
    {"P2EDC", 2394, 4788},
    {"PACT2MODES", 2394, 2394},
    {"MODES2PACT", 2394, 2394},
    {"PID", 2394, 10},
    {"T", 4788, 2},
    {"PSG2FDC", 2394, 14364},
    {"SG2P", 4788, 9576},
    {"OFFSET-PACT", 1, 2394},
    {"OFFSET", 1, 4788},
    {"MODULATION-PACT", ANY, 2394},
    {"MODULATION", ANY, 4788},
    {"ES-MEAS", ANY, 4788},
    {"MODES-OUT", ANY, 2394},
    {"PACT-REF", ANY, 2394},
}};

// Accepts 0..maximum inclusive, and maximum is a dimension minus 1. For an empty dimension or an
// unloaded one (still ANY) it is negative and every index fails: "-r 0" with no file gives
// "[0..-2]".
void CheckRange(int maximum, int value) {
    if (value < 0 || value > maximum) {
        throw ToolError("Invalid range, value " + std::to_string(value) + " out of [" + std::to_string(0) + ".." +
                        std::to_string(maximum) + "] range.");
    }
}

// A decimal index as std::stoi reads it: leading blanks and a sign, then
// digits up to the first other character ("2x" is 2). A part without a number
// ends the run with the conversion's own exception.
int ToIndex(const std::string& part) { return std::stoi(part); }

// "first" or "first:last", each index within 0..maximum; their order is free.
void ParseRange(const std::string& text, int maximum, int& first, int& last) {
    // Splits at every ':'. parts starts with one empty entry, so "5" gives one part and "1:2:3"
    // gives three.
    std::vector<std::string> parts(1);
    for (const char ch : text) {
        if (ch == ':') {
            parts.emplace_back();
        } else {
            parts.back() += ch;
        }
    }
    if (parts.size() > 2) throw ToolError("Invalid range with multiple ':': " + text);
    // An empty part, as in "2:", makes std::stoi throw std::invalid_argument before any range
    // check.
    first = ToIndex(parts[0]);
    CheckRange(maximum, first);
    if (parts.size() == 1) {
        // A single index selects just that row or column.
        last = first;
        return;
    }
    last = ToIndex(parts[1]);
    CheckRange(maximum, last);
}

int Run(int argc, char** argv, log4cplus::Logger& logger) {
    po::options_description desc;
    m1::tool::AddCommonOptions(desc);
    desc.add_options()("input,i", po::value<std::string>(), "Input file")(
        "name,n", po::value<std::string>(),
        "Matrix name ['P2EDC', 'PACT2MODES', 'MODES2PACT', 'PID', 'T','PSG2FDC', 'SG2P', 'OFFSET-PACT', 'OFFSET', "
        "'MODULATION-PACT''MODULATION', 'ES-MEAS', 'MODES-OUT', 'PACT-REF']")(
        "with-timestamps,t", "Read time stamps column")("rows,r", po::value<std::string>(), "Row range e.g. 0:100")(
        "columns,c", po::value<std::string>(), "Column range e.g. 2:8");
    m1::tool::AddFormatOption(desc);
    po::variables_map vm;
    if (m1::tool::ParseCommandLine(argc, argv, desc, vm, logger, g_app_name)) return 0;

    const std::string input = m1::tool::TextOption(vm, "input");
    LOG4CPLUS_DEBUG(logger, "Input filename: " << input);
    const std::string name = m1::tool::TextOption(vm, "name");
    const bool with_timestamps = vm.count("with-timestamps") != 0;
    LOG4CPLUS_DEBUG(logger, "Has timestamps: " << (with_timestamps ? 1 : 0));
    const m1::fyrcore::FileFormat format = m1::tool::ParseFormat(vm["format"].as<std::string>(), logger);

    // Names absent from SIZES, the empty name included, keep ANY in both dimensions, and the
    // loader accepts any size.
    int rows = ANY;
    int cols = ANY;
    for (const ExpectedSize& size : SIZES) {
        if (name == size.name) {
            rows = size.rows;
            cols = size.cols;
            break;
        }
    }
    LOG4CPLUS_DEBUG(logger, "Matrix name: " << name << " with expected size [" << rows << " x " << cols << "]");

    std::vector<float> values;
    // Only fixed-size kinds get zeros preset; for an open size, values stays empty for the loader
    // to fill.
    if (rows > 0 && cols > 0) values.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), 0.0f);
    std::vector<double> timestamps;
    if (with_timestamps) {
        // Fixed-size kinds get one zero per row, which is printed when the table has no time
        // stamps.
        if (rows > 0) timestamps.assign(static_cast<std::size_t>(rows), 0.0);
        m1::fyrcore::LoadMatrixWithTimestamps(input, name, rows, cols, values, timestamps, format);
        // A table without time stamps leaves the zeros of a fixed-size kind;
        // a kind of any size has none to print.
        if (timestamps.size() < static_cast<std::size_t>(std::max(rows, 0))) {
            throw ToolError("File " + input + " holds no time stamps.");
        }
    } else {
        m1::fyrcore::LoadMatrix(input, name, rows, cols, values, format);
    }
    LOG4CPLUS_DEBUG(logger, "Matrix name: " << name << " has size [" << rows << " x " << cols << "]");

    int first_row = 0;
    // Default selection is the whole dimension; with 0 rows last_row is -1 and the loop prints
    // nothing.
    int last_row = rows - 1;
    if (vm.count("rows") != 0) ParseRange(vm["rows"].as<std::string>(), rows - 1, first_row, last_row);
    LOG4CPLUS_DEBUG(logger, "Selected rows: [" << first_row << ".." << last_row << "]");
    int first_col = 0;
    int last_col = cols - 1;
    if (vm.count("columns") != 0) ParseRange(vm["columns"].as<std::string>(), cols - 1, first_col, last_col);
    LOG4CPLUS_DEBUG(logger, "Selected cols: [" << first_col << ".." << last_col << "]");

    // first_row above last_row, as with "-r 8:2", prints nothing.
    for (int i = first_row; i <= last_row; ++i) {
        // The precision stays set on std::cout, so the values after the first time stamp also
        // print with 15 digits, for example 0.0710000023245811.
        if (with_timestamps) std::cout << std::setprecision(15) << timestamps[static_cast<std::size_t>(i)] << " ";
        const std::size_t base = static_cast<std::size_t>(i) * static_cast<std::size_t>(cols);
        for (int j = first_col; j <= last_col; ++j) {
            // Each float is widened to double before it is printed.
            std::cout << static_cast<double>(values[base + static_cast<std::size_t>(j)]) << " ";
        }
        std::cout << std::endl;
    }
    LOG4CPLUS_DEBUG(logger, g_app_name << " terminated.");
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return m1::tool::RunTool(argc, argv, g_app_name, Run); }
