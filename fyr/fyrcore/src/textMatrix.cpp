#include "textMatrix.hpp"

#include "m1/fyrcore/common.hpp"
#include "m1/fyrcore/utils.hpp"

#include <tavbase/exceptionBuilder.hpp>
#include <koprt/helper.hpp>
#include <kop/logger.hpp>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <type_traits>

namespace m1::fyrcore {

namespace {

// Buffered text output into a pending file; numbers in general notation (%g).
class TextWriter {
public:
    explicit TextWriter(FileReplacement& out) : m_out(out) { m_buffer.reserve(CHUNK + 64); }

    // With the given significant digits.
    void Number(double value, int precision) {
        char text[64];
        Append(text, std::to_chars(text, text + sizeof(text), value, std::chars_format::general, precision).ptr);
    }
    // With the fewest digits that read back as the same value of its type (at
    // most 9 for a float, 17 for a double): six, as %g has it, lose values.
    template <typename V>
    void Number(V value) {
        char text[64];
        Append(text, std::to_chars(text, text + sizeof(text), value, std::chars_format::general).ptr);
    }
    void Text(const std::string& text) { m_buffer += text; }
    void Flush() {
        m_out.Write(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

private:
    void Append(const char* first, const char* last) {
        m_buffer.append(first, last);
        if (m_buffer.size() >= CHUNK) Flush();
    }

    static constexpr std::size_t CHUNK = 1 << 20;
    FileReplacement& m_out;
    std::string m_buffer;
};

// Strict number conversion: the whole field must be a number, so that a typo
// never loads as a silent 0.
template <typename V>
bool ParseNumber(const std::string& token, V& value, bool& out_of_range) {
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && (*first == '+' || *first == '-')) return false;  // "+-1" is no number
    }
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range && result.ptr == last) {
        // A float field below the float range (1e-50 from a double-precision
        // tool) is the nearest float, zero or subnormal, as a stream reads it.
        double wide = 0.0;
        const auto retry = std::from_chars(first, last, wide, std::chars_format::general);
        if (!std::is_same_v<V, double> && retry.ec == std::errc() && retry.ptr == last &&
            std::fabs(wide) < static_cast<double>(std::numeric_limits<V>::min())) {
            value = static_cast<V>(wide);
            out_of_range = false;
            return true;
        }
    }
    out_of_range = result.ec == std::errc::result_out_of_range;
    return result.ec == std::errc() && result.ptr == last;
}

template <typename V>
V ConvertToken(const std::string& raw, const std::string& path, int line) {
    std::string token = raw;
    boost::algorithm::trim(token);
    V value{};
    bool out_of_range = false;
    if (ParseNumber(token, value, out_of_range)) return value;
    if (out_of_range) KOP_THROW("Converting " + token + " (out of range) at line " + std::to_string(line));
    KOP_THROW("Ill formed matrix: " + path + " has the field <" + token + "> at line " + std::to_string(line) +
              ", which is not a number.");
}

// A binary-table column stored unscaled as T is read as raw bytes and swapped
// here, which keeps loading near the disk's speed where the library's
// per-value conversion would not. False: the caller converts instead.
}  // namespace

template <typename T>
void WriteTextMatrix(FileReplacement& out, int rows, int cols, const std::vector<double>& timestamps,
                     const std::vector<T>& values, const std::string& separator) {
    const std::string sep = separator.empty() ? std::string(" ") : separator;
    // With time stamps the whole file has 17 digits, which read back every
    // value as well.
    constexpr int STAMPED_PRECISION = 17;
    const bool stamped = !timestamps.empty();
    TextWriter writer(out);
    for (int r = 0; r < rows; ++r) {
        if (stamped) {
            writer.Number(timestamps[static_cast<std::size_t>(r)], STAMPED_PRECISION);
            writer.Text(sep);
        }
        const std::size_t base = static_cast<std::size_t>(r) * static_cast<std::size_t>(cols);
        for (int c = 0; c < cols; ++c) {
            if (c > 0) writer.Text(sep);
            const T value = values[base + static_cast<std::size_t>(c)];
            if (stamped) {
                writer.Number(static_cast<double>(value), STAMPED_PRECISION);
            } else {
                writer.Number(value);
            }
        }
        writer.Text("\n");
    }
    writer.Flush();
}

// Size checks of every save; time stamps, when required or given, cover

template <typename T>
void LoadMatrixFromText(const std::string& file, int& rows, int& cols, std::vector<T>& values,
                        std::vector<double>& timestamps, bool with_timestamps, const std::string& separator) {
    M1_LOG_ENTRY(GetLogger());
    rows = 0;
    cols = 0;
    std::ifstream in(file);
    if (!in) KOP_THROW("Not able to read file <" + file + ">: " + std::strerror(errno));
    values.clear();
    if (with_timestamps) timestamps.clear();
    std::size_t first = 0;
    int first_line = 0;  // of the first row, numbered from 1 like every line
    int line_number = 0;
    std::string line;
    std::vector<std::string> tokens;
    while (std::getline(in, line)) {
        ++line_number;
        LOG4CPLUS_DEBUG(GetLogger(), "[line " << line_number << "] <" << kop::Helper::Printable(line) << ">");
        boost::algorithm::trim(line);
        if (line.empty()) {
            LOG4CPLUS_DEBUG(GetLogger(), "Skipped empty row at line " << line_number);
            continue;
        }
        if (line[0] == '#') {
            LOG4CPLUS_DEBUG(GetLogger(), "Skipped comment at line " << line_number);
            continue;
        }
        boost::algorithm::split(tokens, line, boost::algorithm::is_any_of(separator));
        std::size_t k = 0;
        for (const auto& token : tokens) {
            if (token.empty()) continue;
            if (with_timestamps && k == 0) {
                timestamps.push_back(ConvertToken<double>(token, file, line_number));
            } else {
                values.push_back(ConvertToken<T>(token, file, line_number));
            }
            ++k;
        }
        if (k == 0) {
            LOG4CPLUS_WARN(GetLogger(), "Skipped empty row at line " << line_number);
            continue;
        }
        if (first != 0 && k != first) {
            // Not logged here: the caller reports the failure, once.
            KOP_THROW("Ill formed matrix: " + file + ": line " + std::to_string(line_number) + " has " +
                      std::to_string(k) + " fields while line " + std::to_string(first_line) + " has " +
                      std::to_string(first));
        }
        if (first == 0) first_line = line_number;
        first = k;
        ++rows;
    }
    if (in.bad()) KOP_THROW("Not able to read file <" + file + ">: " + std::strerror(errno));
    cols = static_cast<int>(first) - (with_timestamps && first > 0 ? 1 : 0);
}

template void WriteTextMatrix<float>(FileReplacement&, int, int, const std::vector<double>&, const std::vector<float>&,
                                     const std::string&);
template void WriteTextMatrix<double>(FileReplacement&, int, int, const std::vector<double>&,
                                      const std::vector<double>&, const std::string&);
template void LoadMatrixFromText<float>(const std::string&, int&, int&, std::vector<float>&, std::vector<double>&,
                                        bool, const std::string&);
template void LoadMatrixFromText<double>(const std::string&, int&, int&, std::vector<double>&, std::vector<double>&,
                                         bool, const std::string&);

}  // namespace m1::fyrcore
