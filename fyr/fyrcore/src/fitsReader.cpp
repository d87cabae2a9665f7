// Readers of the two FITS layouts. Headers are read by the FITS library; an
// unscaled data unit of a plain file is read here in large blocks and swapped
// while they are in the cache (a large one by a few threads at once), which
// keeps a load near the speed of a plain read.

#include "fitsReader.hpp"

#include "byteSwap.hpp"
#include "fitsFile.hpp"

#include "m1/fyrcore/common.hpp"
#include "m1/fyrcore/largeBuffer.hpp"
#include "m1/fyrcore/utils.hpp"

#include <tavbase/exceptionBuilder.hpp>
#include <koprt/helper.hpp>
#include <koprt/regularFile.hpp>
#include <kop/logger.hpp>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace m1::fyrcore {

namespace {

// Guards against headers that promise more data than the file holds, before
// anything is allocated for it. The size is the one the FITS library reads
// from: a compressed file is read from its expanded copy, not from the disk.
void CheckDataPresent(fitsfile* fptr, const std::string& path, std::uint64_t data_bytes) {
    int status = 0;
    LONGLONG head = 0, data = 0, end = 0;
    if (fits_get_hduaddrll(fptr, &head, &data, &end, &status) != 0) ThrowFitsError(status, path);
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
    // Complex values would read as interleaved real and imaginary parts.
    if (type == TSTRING || type == TLOGICAL || type == TBIT || type == TCOMPLEX || type == TDBLCOMPLEX) {
        KOP_THROW("Column " + std::to_string(column) + " of the binary table in <" + path +
                  "> does not hold real numbers.");
    }
}

// What a compressed file of a matrix of the expected dimensions may expand
// to: elements of the widest type, and per row a time stamp and a heap
// descriptor, in whole blocks. An open dimension leaves the stated bound.
DataLimit ExpandLimit(int rows, int cols) {
    if (rows < 0 || cols < 0) return {MAX_EXPANDED_MATRIX_BYTES, "a matrix of open size"};
    constexpr std::uint64_t WIDEST = 8;
    constexpr std::uint64_t ROW_EXTRA = 24;
    constexpr std::uint64_t BLOCK = 2880;
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(rows) * (static_cast<std::uint64_t>(cols) * WIDEST + ROW_EXTRA) + BLOCK;
    return {bytes, "a [" + std::to_string(rows) + "," + std::to_string(cols) + "] matrix"};
}

// A plain FITS file, whose bytes are the data as the library reads them
// (not a compressed file that the library expands).
bool IsPlainFits(const kop::RegularFile& file) {
    char start[6] = {};
    return file.ReadAt(start, sizeof(start), 0) && std::memcmp(start, "SIMPLE", sizeof(start)) == 0;
}

// Blocks read at once: small enough to be swapped while still in the cache.
constexpr std::size_t READ_BLOCK = std::size_t{1} << 18;

// A large data unit is read by a few threads at once: the copy out of the
// page cache, not the disk, bounds a load. Small ones stay on the caller's
// thread, where a thread would cost more than it saves.
constexpr std::size_t BYTES_PER_READER = std::size_t{8} << 20;
constexpr std::size_t MAX_READERS = 4;

std::size_t ReaderCount(std::size_t bytes) {
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(bytes / BYTES_PER_READER, 1, std::min(MAX_READERS, cores));
}

// Calls read(reader, block) once for every block in [0, blocks), on the
// caller's thread and readers - 1 more, each taking the next block not yet
// taken: on a busy machine a thread that is late to run leaves its share to
// the others, so a load is never much slower than on one thread. False if any
// call failed (the remaining blocks are then left).
bool ReadBlocks(std::size_t blocks, std::size_t readers,
                const std::function<bool(std::size_t reader, std::size_t block)>& read) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    const auto take = [&](std::size_t reader) {
        for (std::size_t b = next.fetch_add(1); b < blocks && ok.load(); b = next.fetch_add(1)) {
            if (!read(reader, b)) ok.store(false);
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(readers);
    for (std::size_t k = 1; k < readers; ++k) {
        try {
            threads.emplace_back([&take, k] {
                pthread_setname_np(pthread_self(), "FitsReader");
                take(k);
            });
        } catch (const std::system_error&) {
            break;  // no thread to be had: the others take its share
        }
    }
    take(0);
    for (auto& t : threads) t.join();
    return ok.load();
}

// Reads `rows` rows of `row_bytes` bytes from `start`, keeping of each row the
// `cols` words at byte `offset`, swapped, in `values`. Block by block, each
// swapped while it is still in the cache. False when the file cannot be read
// this way; the caller then reads through the library.
template <typename T>
bool ReadRawRows(const FitsFile& fits, std::uint64_t start, std::size_t offset, std::size_t rows,
                 std::size_t cols, std::size_t row_bytes, T* values) {
    const kop::RegularFile* file = fits.PlainFile();
    if (file == nullptr || !IsPlainFits(*file)) return false;
    const kop::RegularFile& raw = *file;
    const std::size_t readers = ReaderCount(rows * row_bytes);
    const std::size_t row_data = cols * sizeof(T);
    if (row_bytes == row_data) {
        // Nothing but words of T: straight into the matrix.
        const std::size_t total = rows * row_bytes;
        auto* bytes = reinterpret_cast<unsigned char*>(values);
        return ReadBlocks((total + READ_BLOCK - 1) / READ_BLOCK, readers, [&](std::size_t, std::size_t b) {
            const std::size_t at = b * READ_BLOCK;
            const std::size_t n = std::min(READ_BLOCK, total - at);
            if (!raw.ReadAt(bytes + at, n, start + at)) return false;
            SwapBigEndian(reinterpret_cast<T*>(bytes + at), n / sizeof(T));
            return true;
        });
    }
    // Other columns in the rows: whole rows into a buffer of each reader's own.
    const std::size_t block_rows = std::max<std::size_t>(1, READ_BLOCK / row_bytes);
    const std::size_t buffer_bytes = std::min(block_rows, rows) * row_bytes;
    std::vector<std::unique_ptr<unsigned char[]>> buffers(readers);
    for (auto& buffer : buffers) {
        buffer.reset(new (std::nothrow) unsigned char[buffer_bytes]);
        if (!buffer) return false;
    }
    return ReadBlocks((rows + block_rows - 1) / block_rows, readers, [&](std::size_t reader, std::size_t b) {
        unsigned char* buffer = buffers[reader].get();
        const std::size_t r0 = b * block_rows;
        const std::size_t count = std::min(block_rows, rows - r0);
        if (!raw.ReadAt(buffer, count * row_bytes, start + r0 * row_bytes)) return false;
        for (std::size_t r = 0; r < count; ++r) {
            std::memcpy(values + (r0 + r) * cols, buffer + r * row_bytes + offset, row_data);
        }
        SwapBigEndian(values + r0 * cols, count * cols);
        return true;
    });
}

// Where the current HDU's data unit begins.
std::uint64_t DataStart(fitsfile* fptr, const std::string& file) {
    int status = 0;
    LONGLONG head = 0, data = 0, end = 0;
    if (fits_get_hduaddrll(fptr, &head, &data, &end, &status) != 0) ThrowFitsError(status, file);
    return static_cast<std::uint64_t>(data);
}

// A binary-table column stored unscaled as T is read raw. False: the caller
// converts through the library instead.
template <typename T>
bool ReadRawColumn(const FitsFile& fits, const std::string& file, int column, int typecode, LONGLONG offset, int rows,
                   int cols, LONGLONG row_bytes, std::vector<T>& values) {
    if (typecode != FitsDataType<T>()) return false;
    char ttype[FLEN_VALUE], tunit[FLEN_VALUE], dtype[FLEN_VALUE], tdisp[FLEN_VALUE];
    LONGLONG repeat = 0, tnull = 0;
    double scale = 1.0, zero = 0.0;
    int status = 0;
    fitsfile* fptr = fits.get();
    fits_get_bcolparmsll(fptr, column, ttype, tunit, dtype, &repeat, &scale, &zero, &tnull, tdisp, &status);
    if (status != 0 || scale != 1.0 || zero != 0.0) {
        fits_clear_errmsg();
        return false;
    }
    return ReadRawRows(fits, DataStart(fptr, file), static_cast<std::size_t>(offset), static_cast<std::size_t>(rows),
                       static_cast<std::size_t>(cols), static_cast<std::size_t>(row_bytes), values.data());
}

// An image stored unscaled as T is read raw. False: the caller converts
// through the library instead.
template <typename T>
bool ReadRawImage(const FitsFile& fits, const std::string& file, int bitpix, std::vector<T>& values) {
    fitsfile* fptr = fits.get();
    if (bitpix != ConvertTypeToFitsBitPix<T>()) return false;
    int status = 0;
    double scale = 1.0;
    double zero = 0.0;
    if (fits_read_key(fptr, TDOUBLE, "BSCALE", &scale, nullptr, &status) == KEY_NO_EXIST) status = 0;
    if (fits_read_key(fptr, TDOUBLE, "BZERO", &zero, nullptr, &status) == KEY_NO_EXIST) status = 0;
    fits_clear_errmsg();
    if (status != 0 || scale != 1.0 || zero != 0.0) return false;
    return ReadRawRows(fits, DataStart(fptr, file), 0, 1, values.size(), values.size() * sizeof(T), values.data());
}

// The first extension of an open file as a matrix table: checked to be a
// table with a matrix column whose data the file holds.
struct Table {
    int hdutype = 0;
    int ncols = 0;
    int n_rows = 0;
    LONGLONG row_bytes = 0;
    LONGLONG heap_bytes = 0;
    LONGLONG heap_area = 0;  // of the heap, what lies after its start (THEAP)
    int column = 0;          // of the matrix
};

Table OpenTable(FitsFile& fits, const std::string& file) {
    Table table;
    int status = 0;
    int& hdutype = table.hdutype;
    if (fits_movabs_hdu(fits.get(), 2, &hdutype, &status) != 0) {
        // Only a missing extension is ours to word; a broken one keeps the
        // library's account of what is wrong with it.
        if (status != END_OF_FILE) ThrowFitsError(status, file);
        fits_clear_errmsg();
        KOP_THROW("No binary table in <" + file + ">: the file has no extension.");
    }
    if (hdutype != BINARY_TBL && hdutype != ASCII_TBL) {
        KOP_THROW("No binary table in <" + file + ">: its first extension is an image.");
    }
    int& ncols = table.ncols;
    LONGLONG nrows = 0;
    LONGLONG& row_bytes = table.row_bytes;
    LONGLONG& heap_bytes = table.heap_bytes;
    fits_get_num_cols(fits.get(), &ncols, &status);
    fits_get_num_rowsll(fits.get(), &nrows, &status);
    fits_read_key(fits.get(), TLONGLONG, "NAXIS1", &row_bytes, nullptr, &status);
    fits_read_key(fits.get(), TLONGLONG, "PCOUNT", &heap_bytes, nullptr, &status);
    fits.Check(status, file);
    if (ncols == 0) KOP_THROW("The binary table in <" + file + "> has no matrix column.");
    table.n_rows = ToInt(nrows, file, "number of rows");
    ToInt(heap_bytes, file, "heap size");
    CheckDataPresent(fits.get(), file,
                     static_cast<std::uint64_t>(nrows) * static_cast<std::uint64_t>(row_bytes) +
                         static_cast<std::uint64_t>(heap_bytes));
    // The headers are checked: THEAP lies in the heap, the sizes fit.
    LONGLONG heap_start = nrows * row_bytes;
    if (fits_read_key(fits.get(), TLONGLONG, "THEAP", &heap_start, nullptr, &status) == KEY_NO_EXIST) status = 0;
    fits.Check(status, file);
    table.heap_area = heap_bytes - (heap_start - nrows * row_bytes);
    if (table.heap_area < 0) KOP_THROW("Malformed FITS file <" + file + ">: THEAP lies beyond the heap.");
    table.column = ncols == 2 ? 2 : 1;
    return table;
}

}  // namespace

void CheckMatrixFile(const std::string& file, const std::string& name, int rows, int cols) {
    M1_LOG_ENTRY(GetLogger());
    kop::RegularFile opened = kop::RegularFile::Find(file);
    if (!opened.IsOpen()) KOP_THROW("Not able to find file <" + kop::Helper::Excerpt(file) + "> for " + name + ".");
    const std::string path = opened.Path();
    FitsFile fits;
    fits.OpenReadOnly(std::move(opened), FitsHdu::FIRST_EXTENSION, ExpandLimit(rows, cols));
    const Table table = OpenTable(fits, path);
    const int column = table.column;
    int status = 0;
    int typecode = 0;
    LONGLONG repeat = 0;
    LONGLONG width = 0;
    fits_get_coltypell(fits.get(), column, &typecode, &repeat, &width, &status);
    fits.Check(status, path);
    CheckNumericColumn(typecode, column, path);
    LONGLONG length = repeat;
    if (typecode < 0 && table.n_rows > 0) {
        LONGLONG offset = 0;
        fits_read_descriptll(fits.get(), column, 1, &length, &offset, &status);
        fits.Check(status, path);
    }
    const int file_cols = table.n_rows > 0 ? ToInt(length, path, "row length") : cols;
    if (table.n_rows != rows || file_cols != cols) {
        KOP_THROW("Matrix " + name + " (" + file + ") has dimension [" + std::to_string(table.n_rows) + "," +
                  std::to_string(file_cols) + "], expecting [" + std::to_string(rows) + "," + std::to_string(cols) +
                  "]");
    }
}

template <typename T>
void ReadFitsBinTable(kop::RegularFile opened, int expected_rows, int expected_cols, int& rows, int& cols,
                      std::vector<T>& values, std::vector<double>& timestamps) {
    const std::string file = opened.Path();
    FitsFile fits;
    fits.OpenReadOnly(std::move(opened), FitsHdu::FIRST_EXTENSION, ExpandLimit(expected_rows, expected_cols));
    const Table table = OpenTable(fits, file);
    const int hdutype = table.hdutype;
    const int ncols = table.ncols;
    const int n_rows = table.n_rows;
    const LONGLONG row_bytes = table.row_bytes;
    const LONGLONG heap_area = table.heap_area;
    int status = 0;
    const int column = table.column;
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
        ResizeLarge(values, total);  // every element is overwritten: no need to clear first
        if (total == 0) return;
        const bool raw = hdutype == BINARY_TBL && ReadRawColumn(fits, file, column, typecode, ts_width, n_rows,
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
        if (offset < 0 || length < 0 || offset > heap_area ||
            length > (heap_area - offset) / std::max<LONGLONG>(width, 1)) {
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
void ReadFitsImage(kop::RegularFile opened, int expected_rows, int expected_cols, int& rows, int& cols,
                   std::vector<T>& values) {
    const std::string file = opened.Path();
    FitsFile fits;
    fits.OpenReadOnly(std::move(opened), FitsHdu::PRIMARY, ExpandLimit(expected_rows, expected_cols));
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
    ResizeLarge(values, total);  // every element is overwritten: no need to clear first
    if (total > 0 && !ReadRawImage(fits, file, bitpix, values)) {
        fits_read_img(fits.get(), FitsDataType<T>(), 1, static_cast<LONGLONG>(total), nullptr, values.data(), nullptr,
                      &status);
    }
    fits.Check(status, file);
}

template <typename T>
void LoadMatrixFromFitsBinTable(const std::string& file, int& rows, int& cols, std::vector<T>& values,
                                std::vector<double>& timestamps) {
    M1_LOG_ENTRY(GetLogger());
    ReadFitsBinTable(kop::RegularFile::Open(file), -1, -1, rows, cols, values, timestamps);
}

template <typename T>
void LoadMatrixFromFitsImage(const std::string& file, int& rows, int& cols, std::vector<T>& values) {
    M1_LOG_ENTRY(GetLogger());
    ReadFitsImage(kop::RegularFile::Open(file), -1, -1, rows, cols, values);
}

#define M1_INSTANTIATE_FITS_READERS(T)                                                                             \
    template void ReadFitsBinTable<T>(kop::RegularFile, int, int, int&, int&, std::vector<T>&,                  \
                                      std::vector<double>&);                                                       \
    template void ReadFitsImage<T>(kop::RegularFile, int, int, int&, int&, std::vector<T>&);                    \
    template void LoadMatrixFromFitsBinTable<T>(const std::string&, int&, int&, std::vector<T>&,                  \
                                                std::vector<double>&);                                             \
    template void LoadMatrixFromFitsImage<T>(const std::string&, int&, int&, std::vector<T>&);

M1_INSTANTIATE_FITS_READERS(float)
M1_INSTANTIATE_FITS_READERS(double)

}  // namespace m1::fyrcore
