#include "textMatrix.hpp"

#include "m1/fyrcore/common.hpp"
#include "m1/fyrcore/utils.hpp"

#include <tavbase/exceptionBuilder.hpp>
#include <kop/logger.hpp>

#include <boost/algorithm/string/trim.hpp>

#include <log4cplus/loggingmacros.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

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

// The longest prefix of `token` that a stream's number extraction takes:
// leading blanks, a sign, digits with one decimal point, then an exponent
// once a digit was seen.
std::string_view NumericPrefix(std::string_view token) {
    std::size_t i = 0;
    while (i < token.size() && std::isspace(static_cast<unsigned char>(token[i])) != 0) ++i;
    const std::size_t start = i;
    const auto digit = [&](std::size_t at) { return at < token.size() && token[at] >= '0' && token[at] <= '9'; };
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    bool mantissa = false;
    bool point = false;
    for (; i < token.size(); ++i) {
        if (digit(i)) {
            mantissa = true;
        } else if (token[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (mantissa && i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        while (digit(i)) ++i;
    }
    return token.substr(start, i - start);
}

}  // namespace

// Below the type's range a value is its nearest one (0 or subnormal); above
// it the value is refused, where a stream would give the largest in its place.
template <typename V>
V ReadTextField(std::string_view token, std::uint64_t line) {
    std::string_view text = NumericPrefix(token);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    V value{};
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    // No number, or a prefix such as "1e" that none completes.
    if (result.ec == std::errc::invalid_argument || result.ptr != last) return V{};
    if (result.ec == std::errc()) return value;
    // Out of the type's range: below it the nearest value, above it refused.
    long double wide = 0.0L;
    bool below = false;
    if (std::from_chars(first, last, wide, std::chars_format::general).ec == std::errc()) {
        below = std::fabs(wide) < 1.0L;
    } else {
        const std::size_t exponent = text.find_first_of("eE");
        below = exponent != std::string_view::npos && text[exponent + 1] == '-';
        wide = text.front() == '-' ? -0.0L : 0.0L;
    }
    if (below) return static_cast<V>(wide);
    KOP_THROW("Converting " + std::string(token) + " (out of range) at line " + std::to_string(line));
}

namespace {

// The most bytes a matrix of the expected dimensions takes in text: a long
// number an element, a time stamp and the line's end a row, and room for
// comments and blank lines. An open dimension leaves the stated bound.
std::uint64_t TextLimit(int rows, int cols) {
    if (rows < 0 || cols < 0) return MaxOpenTextMatrixBytes();
    constexpr std::uint64_t ELEMENT = 32;
    constexpr std::uint64_t ROW_EXTRA = 64;
    constexpr std::uint64_t MARGIN = std::uint64_t{1} << 20;
    const std::uint64_t row = static_cast<std::uint64_t>(cols) * ELEMENT + ROW_EXTRA;
    if (static_cast<std::uint64_t>(rows) > (UINT64_MAX - MARGIN) / row) return UINT64_MAX;
    return static_cast<std::uint64_t>(rows) * row + MARGIN;
}

std::string TextMatrixKind(int rows, int cols) {
    if (rows < 0 || cols < 0) return "a text matrix of open size";
    return "a [" + std::to_string(rows) + "," + std::to_string(cols) + "] matrix in text";
}

// The rows of a text matrix as its blocks arrive: only the line being read is
// held, so the file never is, and a NUL byte, which no text holds, ends the
// read where it stands rather than after a file of them. Lines are counted in
// 64 bits, which no file within the size bound can overflow; rows, columns and
// elements beyond the bounds are refused as they come.
template <typename T>
class TextRows {
public:
    TextRows(const std::string& file, std::vector<T>& values, std::vector<double>& timestamps, bool with_timestamps,
             const std::string& separator, const TextMatrixBounds& bounds)
        : m_file(file),
          m_values(values),
          m_timestamps(timestamps),
          m_with_timestamps(with_timestamps),
          m_separator(separator),
          m_bounds(bounds) {}

    void Take(std::string_view block) {
        while (!block.empty()) {
            const std::size_t end = block.find('\n');
            const std::string_view piece = block.substr(0, end);
            if (piece.find('\0') != std::string_view::npos) {
                LOG4CPLUS_ERROR(GetLogger(), "Ill formed matrix: line " << m_line_number + 1 << " holds a NUL byte");
                KOP_THROW("Ill formed matrix: " + m_file);
            }
            m_line.append(piece);
            if (end == std::string_view::npos) return;
            Line();
            block.remove_prefix(end + 1);
        }
    }

    // The last line, which may lack its end.
    void Finish() {
        if (!m_line.empty()) Line();
    }

    // Both within the bounds, which are ints.
    int Rows() const { return static_cast<int>(m_rows); }
    int Cols() const { return static_cast<int>(m_fields - Stamped(m_fields)); }

private:
    // The time stamp among a row's fields.
    std::size_t Stamped(std::size_t fields) const { return m_with_timestamps && fields > 0 ? 1 : 0; }

    [[noreturn]] void TooLarge(const char* what, std::int64_t bound) const {
        LOG4CPLUS_ERROR(GetLogger(), "Matrix too large: line " << m_line_number << " makes more than " << bound << " "
                                                               << what);
        KOP_THROW("Matrix in <" + m_file + "> is too large.");
    }

    void Line() {
        ++m_line_number;
        LOG4CPLUS_DEBUG(GetLogger(), "[line " << m_line_number << "] <" << m_line << ">");
        boost::algorithm::trim(m_line);
        if (m_line.empty()) {
            LOG4CPLUS_DEBUG(GetLogger(), "Skipped empty row at line " << m_line_number);
            return;
        }
        if (m_line[0] == '#') {
            LOG4CPLUS_DEBUG(GetLogger(), "Skipped comment at line " << m_line_number);
            m_line.clear();
            return;
        }
        std::size_t k = 0;
        for (std::size_t at = 0; at <= m_line.size();) {
            const std::size_t end = std::min(m_line.find_first_of(m_separator, at), m_line.size());
            const std::string_view token(m_line.data() + at, end - at);
            at = end + 1;
            if (token.empty()) continue;
            if (m_with_timestamps && k == 0) {
                m_timestamps.push_back(ReadTextField<double>(token, m_line_number));
            } else {
                if (k - Stamped(k) >= static_cast<std::uint64_t>(m_bounds.cols)) TooLarge("columns", m_bounds.cols);
                if (m_values.size() >= static_cast<std::uint64_t>(m_bounds.elements)) {
                    TooLarge("elements", m_bounds.elements);
                }
                m_values.push_back(ReadTextField<T>(token, m_line_number));
            }
            ++k;
        }
        m_line.clear();
        if (k == 0) {
            LOG4CPLUS_WARN(GetLogger(), "Skipped empty row at line " << m_line_number);
            return;
        }
        if (m_fields != 0 && k != m_fields) {
            LOG4CPLUS_ERROR(GetLogger(), "Ill formed matrix: line " << m_line_number << " has " << k
                                                                    << " columns while line 0 has " << m_fields);
            KOP_THROW("Ill formed matrix: " + m_file);
        }
        if (m_rows >= m_bounds.rows) TooLarge("rows", m_bounds.rows);
        m_fields = k;
        ++m_rows;
    }

    const std::string& m_file;
    std::vector<T>& m_values;
    std::vector<double>& m_timestamps;
    const bool m_with_timestamps;
    const std::string& m_separator;
    const TextMatrixBounds m_bounds;
    std::string m_line;
    std::uint64_t m_line_number = 0;
    std::int64_t m_rows = 0;
    std::size_t m_fields = 0;
};

// ReadTextMatrix's work, here so that the reading callback, which holds the
// parser, is local to this file too.
template <typename T>
void ReadRows(const kop::RegularFile& opened, int expected_rows, int expected_cols, int& rows, int& cols,
              std::vector<T>& values, std::vector<double>& timestamps, bool with_timestamps,
              const std::string& separator, const TextMatrixBounds& bounds) {
    TextRows<T> parsed(opened.Path(), values, timestamps, with_timestamps, separator, bounds);
    opened.ReadBlocks(TextLimit(expected_rows, expected_cols), TextMatrixKind(expected_rows, expected_cols),
                      [&parsed](std::string_view block) { parsed.Take(block); });
    parsed.Finish();
    rows = parsed.Rows();
    cols = parsed.Cols();
}

}  // namespace

std::uint64_t MaxOpenTextMatrixBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

template <typename T>
void WriteTextMatrix(FileReplacement& out, int rows, int cols, const std::vector<double>& timestamps,
                     const std::vector<T>& values, const std::string& separator) {
    const std::string sep = separator.empty() ? std::string(" ") : separator;
    // With time stamps the whole file has 17 digits, without them 6 (%g).
    constexpr int STAMPED_PRECISION = 17;
    constexpr int PLAIN_PRECISION = 6;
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
            writer.Number(static_cast<double>(values[base + static_cast<std::size_t>(c)]),
                          stamped ? STAMPED_PRECISION : PLAIN_PRECISION);
        }
        writer.Text("\n");
    }
    writer.Flush();
}

template <typename T>
void LoadMatrixFromText(const std::string& file, int& rows, int& cols, std::vector<T>& values,
                        std::vector<double>& timestamps, bool with_timestamps, const std::string& separator) {
    M1_LOG_ENTRY(GetLogger());
    ReadTextMatrix(kop::RegularFile::Open(file), -1, -1, rows, cols, values, timestamps, with_timestamps, separator);
}

template <typename T>
void ReadTextMatrix(const kop::RegularFile& opened, int expected_rows, int expected_cols, int& rows, int& cols,
                    std::vector<T>& values, std::vector<double>& timestamps, bool with_timestamps,
                    const std::string& separator, const TextMatrixBounds& bounds) {
    rows = 0;
    cols = 0;
    values.clear();
    if (with_timestamps) timestamps.clear();
    ReadRows(opened, expected_rows, expected_cols, rows, cols, values, timestamps, with_timestamps, separator, bounds);
}

template float ReadTextField<float>(std::string_view, std::uint64_t);
template double ReadTextField<double>(std::string_view, std::uint64_t);
template void WriteTextMatrix<float>(FileReplacement&, int, int, const std::vector<double>&, const std::vector<float>&,
                                     const std::string&);
template void WriteTextMatrix<double>(FileReplacement&, int, int, const std::vector<double>&,
                                      const std::vector<double>&, const std::string&);
template void LoadMatrixFromText<float>(const std::string&, int&, int&, std::vector<float>&, std::vector<double>&,
                                        bool, const std::string&);
template void LoadMatrixFromText<double>(const std::string&, int&, int&, std::vector<double>&, std::vector<double>&,
                                         bool, const std::string&);
template void ReadTextMatrix<float>(const kop::RegularFile&, int, int, int&, int&, std::vector<float>&,
                                    std::vector<double>&, bool, const std::string&, const TextMatrixBounds&);
template void ReadTextMatrix<double>(const kop::RegularFile&, int, int, int&, int&, std::vector<double>&,
                                     std::vector<double>&, bool, const std::string&, const TextMatrixBounds&);

}  // namespace m1::fyrcore
