#include "m1/fyrcore/utils.hpp"

#include "m1/fyrcore/common.hpp"

#include <kop/exceptionBuilder.hpp>
#include <kop/helper.hpp>
#include <kop/logger.hpp>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <fitsio.h>
#include <log4cplus/loggingmacros.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <type_traits>
#include <utility>

namespace m1::fyrcore {

namespace {

template <typename T>
constexpr int FitsDataType() {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>, "matrix files hold float or double");
    return std::is_same_v<T, float> ? TFLOAT : TDOUBLE;
}

// The FITS library's message for a failed call: its status text, then what it
// left on its error stack.
std::string FitsMessage(int status, const std::string& file) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    std::string message = file + ": " + text + " (FITS status " + std::to_string(status) + ")";
    char detail[FLEN_ERRMSG] = {};
    std::string details;
    while (fits_read_errmsg(detail) != 0) {
        std::string line(detail);
        boost::algorithm::trim(line);
        if (line.empty()) continue;
        details += details.empty() ? line : "; " + line;
    }
    return details.empty() ? message : message + ": " + details;
}

#define M1_THROW_FITS(status, file) KOP_THROW(FitsMessage((status), (file)))

// Owns an open FITS file; closing errors during unwinding are dropped since a
// more useful error is already on its way.
class FitsFile {
public:
    FitsFile() = default;
    ~FitsFile() {
        if (m_fptr != nullptr) {
            int status = 0;
            fits_close_file(m_fptr, &status);
            fits_clear_errmsg();
        }
        std::free(m_buffer);  // an in-memory file that was never handed over
    }
    FitsFile(const FitsFile&) = delete;
    FitsFile& operator=(const FitsFile&) = delete;

    // Opens the name literally: extended file-name syntax ("[...]", "!",
    // URL prefixes) in a configured or typed name must not change what is read.
    void OpenReadOnly(const std::string& path) {
        int status = 0;
        fits_clear_errmsg();
        if (fits_open_diskfile(&m_fptr, path.c_str(), READONLY, &status) != 0) {
            m_fptr = nullptr;
            M1_THROW_FITS(status, path);
        }
    }

    // Creates the file in memory; CloseInMemory() hands over its bytes.
    void CreateInMemory(std::size_t size_hint, const std::string& file) {
        m_size = size_hint;
        // Zeroed: the in-memory driver takes a buffer that begins like a FITS
        // file (recycled memory of an earlier save) for existing content and
        // appends to it.
        m_buffer = std::calloc(m_size, 1);
        if (m_buffer == nullptr) KOP_THROW("Out of memory creating " + file);
        int status = 0;
        fits_clear_errmsg();
        if (fits_create_memfile(&m_fptr, &m_buffer, &m_size, 2880 * 64, &std::realloc, &status) != 0) {
            m_fptr = nullptr;
            std::free(m_buffer);
            m_buffer = nullptr;
            M1_THROW_FITS(status, file);
        }
    }

    // Closes the in-memory file and returns its bytes (to be freed with free).
    std::pair<void*, std::size_t> CloseInMemory(const std::string& file) {
        int status = 0;
        LONGLONG head = 0, data = 0, end = 0;
        fits_get_hduaddrll(m_fptr, &head, &data, &end, &status);
        fits_close_file(m_fptr, &status);
        m_fptr = nullptr;
        if (status != 0) M1_THROW_FITS(status, file);
        if (static_cast<std::size_t>(end) > m_size) KOP_THROW("Inconsistent FITS buffer writing " + file);
        std::pair<void*, std::size_t> result{m_buffer, static_cast<std::size_t>(end)};
        m_buffer = nullptr;
        return result;
    }

    fitsfile* get() const { return m_fptr; }

    // Throws with the library's message when a call failed.
    void Check(int status, const std::string& file) const {
        if (status != 0) M1_THROW_FITS(status, file);
    }

private:
    fitsfile* m_fptr = nullptr;
    void* m_buffer = nullptr;
    std::size_t m_size = 0;
};

// A file written beside its target under a temporary name and renamed over
// the target only when complete and on disk, so that the old file survives
// any failure before that.
class PendingFile {
public:
    explicit PendingFile(const std::string& target) : m_target(target) {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_temp = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
            m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd >= 0) return;
            if (errno != EEXIST) break;
        }
        Fail("Not able to create file");
    }
    ~PendingFile() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_committed && !m_temp.empty()) ::unlink(m_temp.c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    void Write(const void* data, std::size_t size) {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(m_fd, p, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                Fail("Not able to write file");
            }
            p += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    // Durable before visible: without the fsync a crash after the rename could
    // leave an empty file in place of both the old and the new one.
    void Commit() {
        if (::fsync(m_fd) != 0) Fail("Not able to write file");
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0) Fail("Not able to write file");
        if (::rename(m_temp.c_str(), m_target.c_str()) != 0) Fail("Not able to replace file");
        m_committed = true;
        SyncDirectory();
    }

private:
    [[noreturn]] void Fail(const char* what) {
        const int error = errno;
        KOP_THROW(std::string(what) + " <" + m_target + ">: " + std::strerror(error));
    }

    void SyncDirectory() const {
        std::string dir = std::filesystem::path(m_target).parent_path().string();
        if (dir.empty()) dir = ".";
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        ::fsync(fd);
        ::close(fd);
    }

    std::string m_target;
    std::string m_temp;
    int m_fd = -1;
    bool m_committed = false;
};

// Releases the in-memory FITS file into a pending file beside the target.
void WriteFitsBuffer(FitsFile& fits, const std::string& file, PendingFile& out) {
    const auto [buffer, size] = fits.CloseInMemory(file);
    std::unique_ptr<void, decltype(&std::free)> owner(buffer, &std::free);
    out.Write(buffer, size);
}

constexpr std::size_t FITS_BLOCK = 2880;

std::size_t RoundToBlock(std::size_t bytes) { return (bytes + FITS_BLOCK - 1) / FITS_BLOCK * FITS_BLOCK; }

// Byte swaps of raw file words that may be read as float or double.
using AliasU32 = std::uint32_t __attribute__((may_alias));
using AliasU64 = std::uint64_t __attribute__((may_alias));

// Vectorised for the host's best instruction set: a plain loop swaps at a
// fraction of the disk's speed. Not in sanitizer builds: the clones' resolvers
// run while the library is relocated, before the sanitizer runtime is ready.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define M1_HOST_CLONES
#else
#define M1_HOST_CLONES __attribute__((target_clones("avx2", "default")))
#endif

M1_HOST_CLONES __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
void SwapWords(AliasU32* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = __builtin_bswap32(p[i]);
}

M1_HOST_CLONES __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
void SwapWords(AliasU64* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = __builtin_bswap64(p[i]);
}

// Big-endian file data to the host's order and back, in place.
template <typename T>
void SwapBigEndian(T* data, std::size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        static_assert(sizeof(T) == 4 || sizeof(T) == 8);
        if constexpr (sizeof(T) == 4) {
            SwapWords(reinterpret_cast<AliasU32*>(data), n);
        } else {
            SwapWords(reinterpret_cast<AliasU64*>(data), n);
        }
    }
}

// The matrix column is written as raw big-endian bytes, swapped here a chunk of
// rows at a time, for the same reason as ReadRawColumn.
template <typename T>
void WriteRawColumn(fitsfile* fptr, LONGLONG offset, int rows, int cols, LONGLONG row_bytes,
                    const std::vector<T>& values, int& status) {
    const std::size_t row_len = static_cast<std::size_t>(cols);
    const std::size_t chunk_rows = std::max<std::size_t>(1, (std::size_t{1} << 18) / row_len);
    std::vector<T> chunk(chunk_rows * row_len);
    const LONGLONG row_data = static_cast<LONGLONG>(row_len * sizeof(T));
    for (std::size_t r0 = 0; r0 < static_cast<std::size_t>(rows) && status == 0; r0 += chunk_rows) {
        const std::size_t n = std::min(chunk_rows, static_cast<std::size_t>(rows) - r0);
        std::memcpy(chunk.data(), values.data() + r0 * row_len, n * row_len * sizeof(T));
        SwapBigEndian(chunk.data(), n * row_len);
        auto* bytes = reinterpret_cast<unsigned char*>(chunk.data());
        if (row_bytes == row_data) {
            fits_write_tblbytes(fptr, static_cast<LONGLONG>(r0) + 1, 1, row_data * static_cast<LONGLONG>(n), bytes,
                                &status);
            continue;
        }
        for (std::size_t i = 0; i < n && status == 0; ++i) {
            fits_write_tblbytes(fptr, static_cast<LONGLONG>(r0 + i) + 1, offset + 1, row_data,
                                bytes + static_cast<LONGLONG>(i) * row_data, &status);
        }
    }
}

template <typename T>
void WriteBinTable(FitsFile& fits, const std::string& file, const std::string& name, int rows, int cols,
                   const std::vector<double>& timestamps, const std::vector<T>& values) {
    const bool with_ts = !timestamps.empty();
    const std::size_t row_bytes = static_cast<std::size_t>(cols) * sizeof(T) + (with_ts ? sizeof(double) : 0);
    fits.CreateInMemory(4 * FITS_BLOCK + RoundToBlock(row_bytes * static_cast<std::size_t>(rows)), file);

    std::vector<std::string> names, forms, units;
    if (with_ts) {
        names.emplace_back("Timestamps");
        forms.emplace_back("1D");
        units.emplace_back("s");
    }
    names.push_back(name);
    forms.push_back(std::to_string(cols) + ConvertTypeToFitsType<T>());
    units.emplace_back("");
    std::vector<char*> ttype, tform, tunit;
    for (std::size_t i = 0; i < names.size(); ++i) {
        ttype.push_back(names[i].data());
        tform.push_back(forms[i].data());
        tunit.push_back(units[i].data());
    }
    int status = 0;
    char extname[] = "TABLE_BINARY";
    fits_create_tbl(fits.get(), BINARY_TBL, rows, static_cast<int>(ttype.size()), ttype.data(), tform.data(),
                    tunit.data(), extname, &status);
    if (status != 0) KOP_THROW("Failed adding binary table");
    if (with_ts) {
        fits_write_col(fits.get(), TDOUBLE, 1, 1, 1, rows, const_cast<double*>(timestamps.data()), &status);
    }
    WriteRawColumn(fits.get(), with_ts ? sizeof(double) : 0, rows, cols,
                   static_cast<LONGLONG>(row_bytes), values, status);
    fits.Check(status, file);
}

template <typename T>
void WriteImage(FitsFile& fits, const std::string& file, int rows, int cols, const std::vector<T>& values) {
    const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    fits.CreateInMemory(2 * FITS_BLOCK + RoundToBlock(n * sizeof(T)), file);
    int status = 0;
    long naxes[2] = {cols, rows};
    fits_create_img(fits.get(), ConvertTypeToFitsBitPix<T>(), 2, naxes, &status);
    fits_write_history(fits.get(), "Generic History String", &status);
    fits_write_comment(fits.get(), "Generic Comment", &status);
    fits_write_img(fits.get(), FitsDataType<T>(), 1, static_cast<LONGLONG>(n), const_cast<T*>(values.data()),
                   &status);
    fits.Check(status, file);
}

// Buffered text output into a pending file; numbers as a default-formatted
// stream prints them (%g) at the given precision.
class TextWriter {
public:
    explicit TextWriter(PendingFile& out) : m_out(out) { m_buffer.reserve(CHUNK + 64); }

    void Number(double value, int precision) {
        char text[64];
        const auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::general, precision);
        m_buffer.append(text, result.ptr);
        if (m_buffer.size() >= CHUNK) Flush();
    }
    void Text(const std::string& text) { m_buffer += text; }
    void Flush() {
        m_out.Write(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

private:
    static constexpr std::size_t CHUNK = 1 << 20;
    PendingFile& m_out;
    std::string m_buffer;
};

template <typename T>
void WriteText(PendingFile& out, int rows, int cols, const std::vector<double>& timestamps,
               const std::vector<T>& values, const std::string& separator) {
    const std::string sep = separator.empty() ? std::string(" ") : separator;
    const int precision = timestamps.empty() ? 6 : 17;
    TextWriter writer(out);
    for (int r = 0; r < rows; ++r) {
        if (!timestamps.empty()) {
            writer.Number(timestamps[static_cast<std::size_t>(r)], precision);
            writer.Text(sep);
        }
        const std::size_t base = static_cast<std::size_t>(r) * static_cast<std::size_t>(cols);
        for (int c = 0; c < cols; ++c) {
            if (c > 0) writer.Text(sep);
            writer.Number(static_cast<double>(values[base + static_cast<std::size_t>(c)]), precision);
        }
        writer.Text("\n");
    }
    writer.Flush();
}

// Size checks of every save; time stamps, when required or given, cover
// every row.
template <typename T>
void CheckSaveArguments(const std::string& name, int rows, int cols, const std::vector<T>& values,
                        const std::vector<double>& timestamps, bool timestamps_required) {
    if (values.empty() || rows <= 0 || cols <= 0) {
        KOP_THROW("Matrix " + name + " has invalid size [" + std::to_string(rows) + "," + std::to_string(cols) +
                  "] or no elements.");
    }
    const std::uint64_t needed = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
    if (values.size() < needed) {
        KOP_THROW("Size mismatch: values size is " + std::to_string(values.size()) + " but file should contain " +
                  std::to_string(needed) + " elements!");
    }
    if ((timestamps_required || !timestamps.empty()) && timestamps.size() < static_cast<std::size_t>(rows)) {
        KOP_THROW("Size mismatch: timestamps size is " + std::to_string(timestamps.size()) +
                  " but file should contain " + std::to_string(rows) + " rows.");
    }
}

template <typename T>
void SaveAnyFormat(const std::string& file, const std::string& name, int rows, int cols, const std::vector<T>& values,
                   const std::vector<double>& timestamps, bool overwrite, FileFormat format) {
    CheckForExitingFile(file, overwrite);
    if (format == FITS_BINTABLE) {
        SaveMatrixToFitsBinTable(file, name, rows, cols, timestamps, values);
    } else if (format != FITS_IMAGE) {
        SaveMatrixToText(file, rows, cols, timestamps, values, ",");
    } else if (timestamps.empty()) {
        SaveMatrixToFitsImage(file, rows, cols, values);
    } else {
        // Both files are complete before either replaces its predecessor.
        const std::string companion = TimestampsFileName(file);
        CheckForExitingFile(companion, overwrite);
        PendingFile out(file);
        PendingFile out_ts(companion);
        {
            FitsFile fits;
            WriteImage(fits, file, rows, cols, values);
            WriteFitsBuffer(fits, file, out);
        }
        {
            FitsFile fits;
            WriteImage<double>(fits, companion, rows, 1, timestamps);
            WriteFitsBuffer(fits, companion, out_ts);
        }
        out.Commit();
        out_ts.Commit();
    }
}

// Guards against headers that promise more data than the file holds, before
// anything is allocated for it. The size is the one the FITS library reads
// from: a compressed file is read from its expanded copy, not from the disk.
void CheckDataPresent(fitsfile* fptr, const std::string& path, std::uint64_t data_bytes) {
    int status = 0;
    LONGLONG head = 0, data = 0, end = 0;
    if (fits_get_hduaddrll(fptr, &head, &data, &end, &status) != 0) M1_THROW_FITS(status, path);
    const LONGLONG logical_size = fptr->Fptr->logfilesize;
    const auto size = static_cast<std::uint64_t>(logical_size > 0 ? logical_size : 0);
    if (static_cast<std::uint64_t>(data) + data_bytes > size) {
        KOP_THROW("Truncated FITS file <" + path + ">: " + std::to_string(data_bytes) + " data bytes expected, " +
                  std::to_string(size > static_cast<std::uint64_t>(data) ? size - static_cast<std::uint64_t>(data) : 0) +
                  " present.");
    }
}

int ToInt(LONGLONG value, const std::string& path, const char* what) {
    if (value < 0 || value > INT_MAX) KOP_THROW("Invalid " + std::string(what) + " " + std::to_string(value) + " in <" + path + ">.");
    return static_cast<int>(value);
}

void CheckNumericColumn(int typecode, int column, const std::string& path) {
    const int type = typecode < 0 ? -typecode : typecode;
    if (type == TSTRING || type == TLOGICAL || type == TBIT) {
        KOP_THROW("Column " + std::to_string(column) + " of the binary table in <" + path + "> is not numeric.");
    }
}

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
template <typename T>
bool ReadRawColumn(fitsfile* fptr, const std::string& file, int column, int typecode, LONGLONG offset, int rows,
                   int cols, LONGLONG row_bytes, std::vector<T>& values) {
    if (typecode != FitsDataType<T>()) return false;
    char ttype[FLEN_VALUE], tunit[FLEN_VALUE], dtype[FLEN_VALUE], tdisp[FLEN_VALUE];
    LONGLONG repeat = 0, tnull = 0;
    double scale = 1.0, zero = 0.0;
    int status = 0;
    fits_get_bcolparmsll(fptr, column, ttype, tunit, dtype, &repeat, &scale, &zero, &tnull, tdisp, &status);
    if (status != 0 || scale != 1.0 || zero != 0.0) {
        fits_clear_errmsg();
        return false;
    }
    const LONGLONG row_data = static_cast<LONGLONG>(cols) * static_cast<LONGLONG>(sizeof(T));
    auto* bytes = reinterpret_cast<unsigned char*>(values.data());
    if (row_bytes == row_data) {
        fits_read_tblbytes(fptr, 1, 1, row_data * rows, bytes, &status);
    } else {
        for (int r = 0; r < rows && status == 0; ++r) {
            fits_read_tblbytes(fptr, r + 1, offset + 1, row_data, bytes + r * row_data, &status);
        }
    }
    if (status != 0) M1_THROW_FITS(status, file);
    SwapBigEndian(values.data(), values.size());
    return true;
}

}  // namespace

template <typename T>
std::string ConvertTypeToFitsType() {
    M1_LOG_ENTRY(GetLogger());
    return std::is_same_v<T, float> ? "E" : "D";
}

template <typename T>
int ConvertTypeToFitsBitPix() {
    M1_LOG_ENTRY(GetLogger());
    return std::is_same_v<T, float> ? FLOAT_IMG : DOUBLE_IMG;
}

std::string TimestampsFileName(const std::string& file) {
    const auto pos = file.find(".fits");
    return pos == std::string::npos ? file + "-ts" : file.substr(0, pos) + "-ts.fits";
}

bool CheckForExpectedSize(int rows, int cols, int& expected_rows, int& expected_cols) {
    M1_LOG_ENTRY(GetLogger());
    if (expected_rows < 0) expected_rows = rows;
    if (expected_cols < 0) expected_cols = cols;
    return rows == expected_rows && cols == expected_cols;
}

void CheckForExitingFile(const std::string& file, bool overwrite) {
    M1_LOG_ENTRY(GetLogger());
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
    CheckSaveArguments(name, rows, cols, values, timestamps, true);
    SaveAnyFormat(file, name, rows, cols, values, timestamps, overwrite, format);
    LOG4CPLUS_DEBUG(GetLogger(), "Saved " << name << " [" << rows << " x " << cols << "] to file: " << file);
}

template <typename T>
void SaveMatrixToFitsBinTable(const std::string& file, const std::string& name, int rows, int cols,
                              const std::vector<double>& timestamps, const std::vector<T>& values) {
    M1_LOG_ENTRY(GetLogger());
    CheckSaveArguments(name, rows, cols, values, timestamps, false);
    PendingFile out(file);
    FitsFile fits;
    WriteBinTable(fits, file, name, rows, cols, timestamps, values);
    WriteFitsBuffer(fits, file, out);
    out.Commit();
}

template <typename T>
void SaveMatrixToFitsImage(const std::string& file, int rows, int cols, const std::vector<T>& values) {
    M1_LOG_ENTRY(GetLogger());
    CheckSaveArguments(file, rows, cols, values, {}, false);
    PendingFile out(file);
    FitsFile fits;
    WriteImage(fits, file, rows, cols, values);
    WriteFitsBuffer(fits, file, out);
    out.Commit();
}

template <typename T>
void SaveMatrixToText(const std::string& file, int rows, int cols, const std::vector<double>& timestamps,
                      const std::vector<T>& values, const std::string& separator) {
    M1_LOG_ENTRY(GetLogger());
    CheckSaveArguments(file, rows, cols, values, timestamps, false);
    PendingFile out(file);
    WriteText(out, rows, cols, timestamps, values, separator);
    out.Commit();
}

namespace {

// Resolves the name, reads the file in its format and checks the expected
// size; rows and cols end as the file's dimensions.
template <typename T>
void ReadMatrix(const std::string& file, const std::string& name, int& rows, int& cols, std::vector<T>& values,
                std::vector<double>& timestamps, bool with_timestamps, FileFormat format) {
    const std::string path = kop::Helper::FindFile(file);
    if (path.empty()) KOP_THROW("Not able to find file <" + file + ">.");
    int r = 0;
    int c = 0;
    if (format == FITS_IMAGE) {
        LoadMatrixFromFitsImage(path, r, c, values);
    } else if (format == FITS_BINTABLE) {
        LoadMatrixFromFitsBinTable(path, r, c, values, timestamps);
    } else {
        LoadMatrixFromText(path, r, c, values, timestamps, with_timestamps, ",");
    }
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
    if (file.empty()) {
        LOG4CPLUS_DEBUG(GetLogger(), "Empty filename, skipped loading of " << name << " matrix.");
        return;
    }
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
    if (format == FITS_IMAGE) {
        LoadMatrix(file, name, rows, cols, values, FITS_IMAGE);
        int ts_rows = rows;
        int ts_cols = 1;
        timestamps.clear();
        LoadMatrix(TimestampsFileName(file), name + "-ts", ts_rows, ts_cols, timestamps, FITS_IMAGE);
        return;
    }
    try {
        ReadMatrix(file, name, rows, cols, values, timestamps, true, format);
    } catch (const std::exception& e) {
        KOP_THROW(e.what());
    }
}

template <typename T>
void LoadMatrixFromFitsBinTable(const std::string& file, int& rows, int& cols, std::vector<T>& values,
                                std::vector<double>& timestamps) {
    M1_LOG_ENTRY(GetLogger());
    FitsFile fits;
    fits.OpenReadOnly(file);
    int status = 0;
    int hdutype = 0;
    if (fits_movabs_hdu(fits.get(), 2, &hdutype, &status) != 0) {
        // Only a missing extension is ours to word; a broken one keeps the
        // library's account of what is wrong with it.
        if (status != END_OF_FILE) M1_THROW_FITS(status, file);
        fits_clear_errmsg();
        KOP_THROW("No binary table in <" + file + ">: the file has no extension.");
    }
    if (hdutype != BINARY_TBL && hdutype != ASCII_TBL) {
        KOP_THROW("No binary table in <" + file + ">: its first extension is an image.");
    }
    int ncols = 0;
    LONGLONG nrows = 0;
    LONGLONG row_bytes = 0;
    LONGLONG heap_bytes = 0;
    fits_get_num_cols(fits.get(), &ncols, &status);
    fits_get_num_rowsll(fits.get(), &nrows, &status);
    fits_read_key(fits.get(), TLONGLONG, "NAXIS1", &row_bytes, nullptr, &status);
    fits_read_key(fits.get(), TLONGLONG, "PCOUNT", &heap_bytes, nullptr, &status);
    fits.Check(status, file);
    if (ncols == 0) KOP_THROW("The binary table in <" + file + "> has no matrix column.");
    const int n_rows = ToInt(nrows, file, "number of rows");
    ToInt(heap_bytes, file, "heap size");
    CheckDataPresent(fits.get(), file,
                     static_cast<std::uint64_t>(nrows) * static_cast<std::uint64_t>(row_bytes) +
                         static_cast<std::uint64_t>(heap_bytes));

    const int column = ncols == 2 ? 2 : 1;
    int typecode = 0;
    LONGLONG repeat = 0;
    LONGLONG width = 0;
    LONGLONG ts_width = 0;  // bytes before the matrix column in a row
    if (ncols == 2) {
        fits_get_coltypell(fits.get(), 1, &typecode, &repeat, &width, &status);
        ts_width = width;
        fits.Check(status, file);
        CheckNumericColumn(typecode, 1, file);
        if (typecode < 0 || repeat != 1) {
            KOP_THROW("The time-stamp column of the binary table in <" + file + "> must hold one value per row.");
        }
        std::vector<double> ts(static_cast<std::size_t>(n_rows));
        if (n_rows > 0) fits_read_col(fits.get(), TDOUBLE, 1, 1, 1, n_rows, nullptr, ts.data(), nullptr, &status);
        fits.Check(status, file);
        timestamps = std::move(ts);
    }
    fits_get_coltypell(fits.get(), column, &typecode, &repeat, &width, &status);
    fits.Check(status, file);
    CheckNumericColumn(typecode, column, file);

    rows = n_rows;
    if (n_rows == 0) {
        values.clear();
        return;
    }
    if (typecode > 0) {
        // Fixed-size rows: all of them in one read.
        cols = ToInt(repeat, file, "row length");
        const std::uint64_t total = static_cast<std::uint64_t>(n_rows) * static_cast<std::uint64_t>(cols);
        if (total > static_cast<std::uint64_t>(INT_MAX)) KOP_THROW("Matrix in <" + file + "> is too large.");
        values.resize(total);  // every element is overwritten: no need to clear first
        if (total == 0) return;
        const bool raw = hdutype == BINARY_TBL && ReadRawColumn(fits.get(), file, column, typecode, ts_width, n_rows,
                                                                  cols, row_bytes, values);
        if (!raw) {
            fits_read_col(fits.get(), FitsDataType<T>(), column, 1, 1, static_cast<LONGLONG>(total), nullptr,
                          values.data(), nullptr, &status);
        }
        fits.Check(status, file);
        return;
    }
    // Variable-length rows: every row must be as long as the first.
    values.clear();
    for (int r = 0; r < n_rows; ++r) {
        LONGLONG length = 0;
        LONGLONG offset = 0;
        fits_read_descriptll(fits.get(), column, r + 1, &length, &offset, &status);
        fits.Check(status, file);
        // A row must lie in the heap: a forged descriptor must not make us
        // allocate what the file cannot hold.
        if (offset < 0 || length < 0 || offset > heap_bytes ||
            length > (heap_bytes - offset) / std::max<LONGLONG>(width, 1)) {
            KOP_THROW("Truncated FITS file <" + file + ">: row " + std::to_string(r + 1) +
                      " of the matrix column lies outside the table's heap.");
        }
        if (r == 0) {
            cols = ToInt(length, file, "row length");
            const std::uint64_t total = static_cast<std::uint64_t>(n_rows) * static_cast<std::uint64_t>(cols);
            if (total > static_cast<std::uint64_t>(INT_MAX)) KOP_THROW("Matrix in <" + file + "> is too large.");
            values.reserve(total);
        } else if (length != cols) {
            KOP_THROW("Ill formed matrix in <" + file + "> binary table.");
        }
        const std::size_t at = values.size();
        values.resize(at + static_cast<std::size_t>(cols));
        if (cols > 0) {
            fits_read_col(fits.get(), FitsDataType<T>(), column, r + 1, 1, cols, nullptr, values.data() + at, nullptr,
                          &status);
        }
        fits.Check(status, file);
    }
}

template <typename T>
void LoadMatrixFromFitsImage(const std::string& file, int& rows, int& cols, std::vector<T>& values) {
    M1_LOG_ENTRY(GetLogger());
    FitsFile fits;
    fits.OpenReadOnly(file);
    int status = 0;
    int naxis = 0;
    int bitpix = 0;
    fits_get_img_dim(fits.get(), &naxis, &status);
    fits_get_img_type(fits.get(), &bitpix, &status);
    fits.Check(status, file);
    if (naxis <= 0) KOP_THROW("No image in <" + file + ">: its primary HDU holds no data.");
    std::vector<LONGLONG> naxes(static_cast<std::size_t>(naxis));
    fits_get_img_sizell(fits.get(), naxis, naxes.data(), &status);
    fits.Check(status, file);
    for (int i = 2; i < naxis; ++i) {
        if (naxes[static_cast<std::size_t>(i)] != 1) {
            KOP_THROW("Image in <" + file + "> has " + std::to_string(naxis) + " axes; a matrix has two.");
        }
    }
    cols = ToInt(naxes[0], file, "NAXIS1");
    rows = naxis > 1 ? ToInt(naxes[1], file, "NAXIS2") : 1;
    const std::uint64_t total = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
    if (total > static_cast<std::uint64_t>(INT_MAX)) KOP_THROW("Matrix in <" + file + "> is too large.");
    CheckDataPresent(fits.get(), file, total * static_cast<std::uint64_t>(bitpix < 0 ? -bitpix : bitpix) / 8);
    values.assign(total, T{});
    if (total > 0) {
        fits_read_img(fits.get(), FitsDataType<T>(), 1, static_cast<LONGLONG>(total), nullptr, values.data(), nullptr,
                      &status);
    }
    fits.Check(status, file);
}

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
    int line_number = 0;
    std::string line;
    std::vector<std::string> tokens;
    while (std::getline(in, line)) {
        ++line_number;
        LOG4CPLUS_DEBUG(GetLogger(), "[line " << line_number << "] <" << line << ">");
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
            LOG4CPLUS_ERROR(GetLogger(), "Ill formed matrix: line " << line_number << " has " << k
                                                                     << " columns while line 0 has " << first);
            KOP_THROW("Ill formed matrix: " + file);
        }
        first = k;
        ++rows;
    }
    if (in.bad()) KOP_THROW("Not able to read file <" + file + ">: " + std::strerror(errno));
    cols = static_cast<int>(first) - (with_timestamps && first > 0 ? 1 : 0);
}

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
    template void LoadMatrixFromFitsBinTable<T>(const std::string&, int&, int&, std::vector<T>&,                   \
                                                std::vector<double>&);                                              \
    template void LoadMatrixFromFitsImage<T>(const std::string&, int&, int&, std::vector<T>&);                     \
    template void LoadMatrixFromText<T>(const std::string&, int&, int&, std::vector<T>&, std::vector<double>&,     \
                                        bool, const std::string&);                                                  \
    template std::string ConvertTypeToFitsType<T>();                                                                \
    template int ConvertTypeToFitsBitPix<T>();

M1_INSTANTIATE_MATRIX_FILES(float)
M1_INSTANTIATE_MATRIX_FILES(double)

}  // namespace m1::fyrcore
