/*
 * Writes a matrix as a FITS file, either as a binary table with an optional time-stamp column or
 * as a two-axis primary image. The FITS library builds only the header, in memory and for zero
 * rows. SetRowCount then puts the real row count into that header. The data unit is written
 * straight to the FileReplacement in big-endian blocks and padded with zeros to whole 2880-byte
 * blocks. The writes must come in that order, header, data, then PadBlock, because the output is
 * one plain sequence of writes.
 */
#include "fitsWriter.hpp"

#include "byteSwap.hpp"
#include "fitsFile.hpp"

#include "m1/fyrcore/utils.hpp"

#include <tavbase/exceptionBuilder.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace m1::fyrcore {

namespace {

constexpr std::size_t FITS_BLOCK = 2880;
constexpr std::size_t FITS_CARD = 80;
// Data is swapped into a block of this size and written from there: small
// enough to stay in the cache between the swap and the write.
constexpr std::size_t WRITE_BLOCK = std::size_t{1} << 20;

// The library writes the header for zero rows (it would otherwise build the
// whole data unit in memory); the row count goes into the NAXIS2 card of the
// last header here, right-justified in columns 11-30 as the library writes it.
void SetRowCount(std::string& header, long long rows, const std::string& file) {
    // Cards are checked only at 80-byte boundaries, so text inside another card's value or comment
    // cannot match. When several cards match, the last one wins.
    const std::string key = "NAXIS2  =";
    std::size_t found = std::string::npos;
    for (std::size_t at = 0; at + FITS_CARD <= header.size(); at += FITS_CARD) {
        if (header.compare(at, key.size(), key) == 0) found = at;
    }
    if (found == std::string::npos) KOP_THROW("No NAXIS2 card in the header written for " + file);
    char value[32];
    // Example: rows 5 gives nineteen spaces and then 5, which fills exactly the 20 columns from
    // offset 10. The terminating NUL from snprintf stays in the buffer and is not copied.
    std::snprintf(value, sizeof(value), "%20lld", rows);
    std::memcpy(&header[found + 10], value, 20);
}

// Pads the data unit of `bytes` bytes to whole FITS blocks.
void PadBlock(FileReplacement& out, std::size_t bytes) {
    // Example: 100 data bytes leave rest 100, so 2780 zeros follow. An exact multiple of the
    // block, including an empty data unit, gets no padding.
    const std::size_t rest = bytes % FITS_BLOCK;
    if (rest != 0) out.WriteZeros(FITS_BLOCK - rest);
}

template <typename T>
void WriteSwapped(FileReplacement& out, const T* values, std::size_t n) {
    // For double this is 131072 values per block. The buffer shrinks to n when n is smaller, and
    // when n is zero the loop writes nothing.
    const std::size_t block = WRITE_BLOCK / sizeof(T);
    const std::unique_ptr<T[]> buffer(new T[std::min(block, n)]);
    for (std::size_t done = 0; done < n; done += block) {
        const std::size_t count = std::min(block, n - done);
        CopySwappedBigEndian(buffer.get(), values + done, count);
        out.Write(buffer.get(), count * sizeof(T));
    }
}

}  // namespace

template <typename T>
void WriteFitsBinTable(FileReplacement& out, const std::string& name, int rows, int cols,
                       const std::vector<double>& timestamps, const std::vector<T>& values) {
    const std::string& file = out.Target();
    // An empty vector means there is no time-stamp column. Otherwise it must hold at least rows
    // entries, because the rows below index it directly.
    const bool with_ts = !timestamps.empty();
    std::vector<std::string> names, forms, units;
    if (with_ts) {
        names.emplace_back("Timestamps");
        forms.emplace_back("1D");
        units.emplace_back("s");
    }
    names.push_back(name);
    forms.push_back(std::to_string(cols) + ConvertTypeToFitsType<T>());
    units.emplace_back("");
    // The library takes mutable char pointers. They point into names, forms and units, which
    // outlive the fits_create_tbl call.
    std::vector<char*> ttype, tform, tunit;
    for (std::size_t i = 0; i < names.size(); ++i) {
        ttype.push_back(names[i].data());
        tform.push_back(forms[i].data());
        tunit.push_back(units[i].data());
    }
    std::string header;
    {
        FitsFile fits;
        fits.CreateInMemory(4 * FITS_BLOCK, file);
        int status = 0;
        char extname[] = "TABLE_BINARY";
        fits_create_tbl(fits.get(), BINARY_TBL, 0, static_cast<int>(ttype.size()), ttype.data(), tform.data(),
                        tunit.data(), extname, &status);
        if (status != 0) KOP_THROW("Failed adding binary table");
        header = fits.CloseInMemory(file);
    }
    SetRowCount(header, rows, file);
    out.Write(header.data(), header.size());

    const std::size_t row_values = static_cast<std::size_t>(cols);
    const std::size_t n_rows = static_cast<std::size_t>(rows);
    // Example: 3 float columns with time stamps give 8 + 12 = 20 bytes per row. The time stamp
    // comes first, and the matrix column begins after it, where the reader looks for it.
    const std::size_t row_bytes = row_values * sizeof(T) + (with_ts ? sizeof(double) : 0);
    if (!with_ts) {
        WriteSwapped(out, values.data(), n_rows * row_values);
    } else {
        // With 20-byte rows, each 1 MiB buffer holds 52428 rows. A row wider than the block still
        // gets one row per buffer.
        const std::size_t block_rows = std::max<std::size_t>(1, WRITE_BLOCK / row_bytes);
        const std::unique_ptr<unsigned char[]> buffer(new unsigned char[std::min(block_rows, n_rows) * row_bytes]);
        for (std::size_t r0 = 0; r0 < n_rows; r0 += block_rows) {
            const std::size_t count = std::min(block_rows, n_rows - r0);
            unsigned char* row = buffer.get();
            for (std::size_t r = r0; r < r0 + count; ++r, row += row_bytes) {
                CopySwappedBigEndian(row, &timestamps[r], 1);
                CopySwappedBigEndian(row + sizeof(double), values.data() + r * row_values, row_values);
            }
            out.Write(buffer.get(), count * row_bytes);
        }
    }
    PadBlock(out, n_rows * row_bytes);
}

template <typename T>
void WriteFitsImage(FileReplacement& out, int rows, int cols, const std::vector<T>& values) {
    const std::string& file = out.Target();
    std::string header;
    {
        FitsFile fits;
        fits.CreateInMemory(2 * FITS_BLOCK, file);
        int status = 0;
        // NAXIS2 starts at zero so the library writes no data, and SetRowCount later sets it to
        // rows. NAXIS1 holds the column count, which is how the reader takes it.
        long naxes[2] = {cols, 0};
        fits_create_img(fits.get(), ConvertTypeToFitsBitPix<T>(), 2, naxes, &status);
        fits_write_history(fits.get(), "Generic History String", &status);
        fits_write_comment(fits.get(), "Generic Comment", &status);
        fits.Check(status, file);
        header = fits.CloseInMemory(file);
    }
    SetRowCount(header, rows, file);
    out.Write(header.data(), header.size());
    const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    WriteSwapped(out, values.data(), n);
    PadBlock(out, n * sizeof(T));
}

template void WriteFitsBinTable<float>(FileReplacement&, const std::string&, int, int, const std::vector<double>&,
                                       const std::vector<float>&);
template void WriteFitsBinTable<double>(FileReplacement&, const std::string&, int, int, const std::vector<double>&,
                                        const std::vector<double>&);
template void WriteFitsImage<float>(FileReplacement&, int, int, const std::vector<float>&);
template void WriteFitsImage<double>(FileReplacement&, int, int, const std::vector<double>&);

}  // namespace m1::fyrcore
