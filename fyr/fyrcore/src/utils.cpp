/*
 * Saves and loads float or double matrices as FITS images, FITS binary tables or delimited text,
 * and checks float data for non-finite values. Each save checks its arguments and refuses or logs
 * an existing file. It then writes into a FileReplacement that takes the file's place only on
 * commit. A FITS image with time stamps gets a companion file named by TimestampsFileName. Each
 * load resolves the file, reads it in the chosen format and compares the size it found with the
 * expected one; a negative expected dimension accepts any size.
 */
#include "m1/fyrcore/utils.hpp"

#include "fileReplacement.hpp"
#include "fitsReader.hpp"
#include "fitsWriter.hpp"
#include "textMatrix.hpp"

#include "m1/fyrcore/common.hpp"

#include <tavbase/exceptionBuilder.hpp>
#include <koprt/helper.hpp>
#include <kop/logger.hpp>

#include <fitsio.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <log4cplus/loggingmacros.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>

namespace m1::fyrcore {

namespace {

// every row.
template <typename T>
void CheckSaveArguments(const std::string& name, int rows, int cols, const std::vector<T>& values,
                        const std::vector<double>& timestamps, bool timestamps_required) {
    // Any non-positive dimension or an empty vector is refused before the element count is formed.
    if (values.empty() || rows <= 0 || cols <= 0) {
        KOP_THROW("Matrix " + name + " has invalid size [" + std::to_string(rows) + "," + std::to_string(cols) +
                  "] or no elements.");
    }
    // Computed in 64 bits so that two int dimensions cannot overflow. Longer vectors pass: 3 x 4
    // needs 12 elements, and 13 are accepted.
    const std::uint64_t needed = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
    if (values.size() < needed) {
        KOP_THROW("Size mismatch: values size is " + std::to_string(values.size()) + " but file should contain " +
                  std::to_string(needed) + " elements!");
    }
    // Time stamps are checked when they are required or whenever some are given, and there must be
    // at least one per row.
    if ((timestamps_required || !timestamps.empty()) && timestamps.size() < static_cast<std::size_t>(rows)) {
        KOP_THROW("Size mismatch: timestamps size is " + std::to_string(timestamps.size()) +
                  " but file should contain " + std::to_string(rows) + " rows.");
    }
}


template <typename T>
void SaveAnyFormat(const std::string& file, const std::string& name, int rows, int cols, const std::vector<T>& values,
                   const std::vector<double>& timestamps, bool overwrite, FileFormat format) {
    // Checked before any writing, so an existing file without overwrite is refused with nothing
    // written.
    CheckForExitingFile(file, overwrite);
    if (format == FITS_BINTABLE) {
        SaveMatrixToFitsBinTable(file, name, rows, cols, timestamps, values);
    } else if (format != FITS_IMAGE) {
        SaveMatrixToText(file, rows, cols, timestamps, values, ",");
    } else if (timestamps.empty()) {
        SaveMatrixToFitsImage(file, rows, cols, values);
    } else {
        // Both files are complete before either replaces its predecessor, and
        // a failure of the second replacement puts the first old file back.
        const std::string companion = TimestampsFileName(file);
        CheckForExitingFile(companion, overwrite);
        FileReplacement out(file);
        FileReplacement out_ts(companion);
        WriteFitsImage(out, rows, cols, values);
        // The time stamps become a rows x 1 double image in the companion file.
        WriteFitsImage<double>(out_ts, rows, 1, timestamps);
        FileReplacement::CommitBoth(out, out_ts);
    }
}

}  // namespace

template <typename T>
std::string ConvertTypeToFitsType() {
    M1_LOG_ENTRY(GetLogger());
    // Any type other than float maps to the double code; only float and double are instantiated
    // below.
    return std::is_same_v<T, float> ? "E" : "D";
}

template <typename T>
int ConvertTypeToFitsBitPix() {
    M1_LOG_ENTRY(GetLogger());
    return std::is_same_v<T, float> ? FLOAT_IMG : DOUBLE_IMG;
}

std::string TimestampsFileName(const std::string& file) {
    // Cuts at the first ".fits": "a.fits" gives "a-ts.fits" and "x.fits.gz" gives "x-ts.fits".
    // Without ".fits" the suffix is appended, so "a.txt" gives "a.txt-ts".
    const auto pos = file.find(".fits");
    return pos == std::string::npos ? file + "-ts" : file.substr(0, pos) + "-ts.fits";
}

bool AllFinite(std::span<const float> values) {
    // On the bits: all exponent bits set is an infinity or a NaN. Written out
    // for SSE2, since the compiler does not vectorise the plain loop at -O2
    // and it runs on every cycle's sample.
    constexpr std::uint32_t EXPONENT = 0x7f800000U;
    const float* p = values.data();
    const std::size_t n = values.size();
    std::size_t i = 0;
    bool finite = true;
#if defined(__SSE2__)
    const __m128i exponent = _mm_set1_epi32(static_cast<int>(EXPONENT));
    __m128i bad0 = _mm_setzero_si128();
    __m128i bad1 = _mm_setzero_si128();
    // Takes eight floats a step into two accumulators, which collect every lane whose masked
    // exponent equals the full exponent pattern.
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 4));
        bad0 = _mm_or_si128(bad0, _mm_cmpeq_epi32(_mm_and_si128(a, exponent), exponent));
        bad1 = _mm_or_si128(bad1, _mm_cmpeq_epi32(_mm_and_si128(b, exponent), exponent));
    }
    // Any set byte in the combined mask means some lane held an infinity or a NaN.
    finite = _mm_movemask_epi8(_mm_or_si128(bad0, bad1)) == 0;
#endif
    // Takes the n % 8 leftover elements after the SSE2 loop, or all of them without SSE2; memcpy
    // reads the bits without breaking aliasing rules.
    for (; i < n; ++i) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, p + i, sizeof bits);
        finite = finite && (bits & EXPONENT) != EXPONENT;
    }
    return finite;
}

void RequireFinite(std::span<const float> values, const std::string& what, int cols) {
    // The fast check runs first; the slower scan only finds the first non-finite value for the
    // message.
    if (AllFinite(values)) return;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isfinite(values[i])) continue;
        std::string where = std::to_string(i);
        // With a column count the flat index is split as row-major: with cols 3, index 7 gives row
        // 2, column 1.
        if (cols > 0) {
            const auto c = static_cast<std::size_t>(cols);
            where += " (row " + std::to_string(i / c) + ", column " + std::to_string(i % c) + ")";
        }
        KOP_THROW(what + ": the value at index " + where + " is not a finite number (" + std::to_string(values[i]) +
                  ").");
    }
}

bool CheckForExpectedSize(int rows, int cols, int& expected_rows, int& expected_cols) {
    M1_LOG_ENTRY(GetLogger());
    // A negative expected dimension is replaced with the actual one, so it always matches and the
    // caller sees the size found. For example, expected -1 x 4 with a 5 x 4 file becomes 5 x 4 and
    // passes.
    if (expected_rows < 0) expected_rows = rows;
    if (expected_cols < 0) expected_cols = cols;
    return rows == expected_rows && cols == expected_cols;
}

void CheckForExitingFile(const std::string& file, bool overwrite) {
    M1_LOG_ENTRY(GetLogger());
    // A missing file passes; an existing one throws unless overwrite is set.
    if (!kop::Helper::FileExists(file)) return;
    if (!overwrite) KOP_THROW("File " + file + " exists already.");
    LOG4CPLUS_DEBUG(GetLogger(), "Overwriting file <" << file << ">.");
}

template <typename T>
void SaveMatrix(const std::string& file, const std::string& name, int rows, int cols, const std::vector<T>& values,
                bool overwrite, FileFormat format) {
    M1_LOG_ENTRY(GetLogger());
    if (file.empty()) {
        LOG4CPLUS_DEBUG(GetLogger(), "Skipped saving empty filename for " << name);
        return;
    }
    // Passing an empty timestamps list with required set to false skips the time stamp check.
    CheckSaveArguments(name, rows, cols, values, {}, false);
    SaveAnyFormat(file, name, rows, cols, values, {}, overwrite, format);
    LOG4CPLUS_DEBUG(GetLogger(), "Saved " << name << " [" << rows << " x " << cols << "] to file: " << file);
}

template <typename T>
void SaveMatrixWithTimestamps(const std::string& file, const std::string& name, int rows, int cols,
                              const std::vector<T>& values, const std::vector<double>& timestamps, bool overwrite,
                              FileFormat format) {
    M1_LOG_ENTRY(GetLogger());
    if (file.empty()) {
        LOG4CPLUS_DEBUG(GetLogger(), "Skipped saving empty filename for " << name);
        return;
    }
    // Time stamps are required here, so at least one per row must be given.
    CheckSaveArguments(name, rows, cols, values, timestamps, true);
    SaveAnyFormat(file, name, rows, cols, values, timestamps, overwrite, format);
    LOG4CPLUS_DEBUG(GetLogger(), "Saved " << name << " [" << rows << " x " << cols << "] to file: " << file);
}

template <typename T>
void SaveMatrixToFitsBinTable(const std::string& file, const std::string& name, int rows, int cols,
                              const std::vector<double>& timestamps, const std::vector<T>& values) {
    M1_LOG_ENTRY(GetLogger());
    CheckSaveArguments(name, rows, cols, values, timestamps, false);
    // The written content takes the file's place at Commit, after the whole matrix has been
    // written.
    FileReplacement out(file);
    WriteFitsBinTable(out, name, rows, cols, timestamps, values);
    out.Commit();
}

template <typename T>
void SaveMatrixToFitsImage(const std::string& file, int rows, int cols, const std::vector<T>& values) {
    M1_LOG_ENTRY(GetLogger());
    CheckSaveArguments(file, rows, cols, values, {}, false);
    FileReplacement out(file);
    WriteFitsImage(out, rows, cols, values);
    out.Commit();
}

template <typename T>
void SaveMatrixToText(const std::string& file, int rows, int cols, const std::vector<double>& timestamps,
                      const std::vector<T>& values, const std::string& separator) {
    M1_LOG_ENTRY(GetLogger());
    CheckSaveArguments(file, rows, cols, values, timestamps, false);
    FileReplacement out(file);
    WriteTextMatrix(out, rows, cols, timestamps, values, separator);
    out.Commit();
}

namespace {

kop::RegularFile OpenFile(const std::string& file) {
    kop::RegularFile opened = kop::RegularFile::Find(file);
    // Throws when the name does not resolve to an open file.
    if (!opened.IsOpen()) KOP_THROW("Not able to find file <" + kop::Helper::Excerpt(file) + ">.");
    return opened;
}

// Resolves the name, reads the file in its format and checks the expected
// size; rows and cols end as the file's dimensions.
template <typename T>
void ReadMatrix(const std::string& file, const std::string& name, int& rows, int& cols, std::vector<T>& values,
                std::vector<double>& timestamps, bool with_timestamps, FileFormat format) {
    kop::RegularFile opened = OpenFile(file);
    // On entry rows and cols are the expected dimensions. The read fills r and c separately, so
    // the comparison sees both.
    const int expected_rows = rows;
    const int expected_cols = cols;
    int r = 0;
    int c = 0;
    if (format == FITS_IMAGE) {
        ReadFitsImage(std::move(opened), expected_rows, expected_cols, r, c, values);
    } else if (format == FITS_BINTABLE) {
        ReadFitsBinTable(std::move(opened), expected_rows, expected_cols, r, c, values, timestamps);
    } else {
        // Text is read with comma separators, matching what SaveAnyFormat writes.
        ReadTextMatrix(opened, expected_rows, expected_cols, r, c, values, timestamps, with_timestamps, ",");
    }
    // On success rows and cols hold the file's dimensions; on a mismatch the message gives both
    // shapes.
    if (!CheckForExpectedSize(r, c, rows, cols)) {
        KOP_THROW("Matrix " + name + " (" + file + ") has dimension [" + std::to_string(r) + "," + std::to_string(c) +
                  "], expecting [" + std::to_string(rows) + "," + std::to_string(cols) + "]");
    }
}

}  // namespace

template <typename T>
void LoadMatrix(const std::string& file, const std::string& name, int& rows, int& cols, std::vector<T>& values,
                FileFormat format) {
    M1_LOG_ENTRY(GetLogger());
    // Returns with rows, cols and values untouched.
    if (file.empty()) {
        LOG4CPLUS_DEBUG(GetLogger(), "Empty filename, skipped loading of " << name << " matrix.");
        return;
    }
    // Any std::exception from opening or reading is thrown again through KOP_THROW with its
    // message.
    try {
        std::vector<double> timestamps;
        ReadMatrix(file, name, rows, cols, values, timestamps, false, format);
    } catch (const std::exception& e) {
        KOP_THROW(e.what());
    }
    LOG4CPLUS_DEBUG(GetLogger(), "Loaded " << name << " [" << rows << " x " << cols << "] from file: " << file);
}

template <typename T>
void LoadMatrixWithTimestamps(const std::string& file, const std::string& name, int& rows, int& cols,
                              std::vector<T>& values, std::vector<double>& timestamps, FileFormat format) {
    M1_LOG_ENTRY(GetLogger());
    // A FITS image holds no time stamps, so they come from the companion file as a rows x 1 image,
    // where rows is the matrix's loaded row count.
    if (format == FITS_IMAGE) {
        LoadMatrix(file, name, rows, cols, values, FITS_IMAGE);
        int ts_rows = rows;
        int ts_cols = 1;
        timestamps.clear();
        LoadMatrix(TimestampsFileName(file), name + "-ts", ts_rows, ts_cols, timestamps, FITS_IMAGE);
        return;
    }
    try {
        // Binary tables and text carry the time stamps in the same file; text reads the first
        // field of each row as the time stamp.
        ReadMatrix(file, name, rows, cols, values, timestamps, true, format);
    } catch (const std::exception& e) {
        KOP_THROW(e.what());
    }
}

// Explicit instantiations, so the templates defined here link for float and double only.
#define M1_INSTANTIATE_MATRIX_FILES(T)                                                                              \
    template void SaveMatrix<T>(const std::string&, const std::string&, int, int, const std::vector<T>&, bool,     \
                                FileFormat);                                                                        \
    template void SaveMatrixWithTimestamps<T>(const std::string&, const std::string&, int, int,                    \
                                              const std::vector<T>&, const std::vector<double>&, bool, FileFormat); \
    template void SaveMatrixToFitsBinTable<T>(const std::string&, const std::string&, int, int,                    \
                                              const std::vector<double>&, const std::vector<T>&);                   \
    template void SaveMatrixToFitsImage<T>(const std::string&, int, int, const std::vector<T>&);                   \
    template void SaveMatrixToText<T>(const std::string&, int, int, const std::vector<double>&,                    \
                                      const std::vector<T>&, const std::string&);                                   \
    template void LoadMatrix<T>(const std::string&, const std::string&, int&, int&, std::vector<T>&, FileFormat);  \
    template void LoadMatrixWithTimestamps<T>(const std::string&, const std::string&, int&, int&,                  \
                                              std::vector<T>&, std::vector<double>&, FileFormat);                   \
    template std::string ConvertTypeToFitsType<T>();                                                                \
    template int ConvertTypeToFitsBitPix<T>();

M1_INSTANTIATE_MATRIX_FILES(float)
M1_INSTANTIATE_MATRIX_FILES(double)

}  // namespace m1::fyrcore
