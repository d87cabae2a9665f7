#pragma once

// Matrix files: FITS binary table, FITS primary image (time stamps in a "-ts"
// companion file) and delimited text. A matrix is row-major: element (r, c) is
// at r * cols + c. Every failure is a kop::Exception; a save replaces the
// target only once the new file is complete, so a failed save leaves the old
// file as it was.
//
// The templates are instantiated in the library for float (matrices) and
// double (time stamps), which keeps the FITS library out of this header.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace m1::fyrcore {

enum FileFormat : int { FITS_IMAGE = 0, FITS_BINTABLE = 1, TEXT = 2 };

// A gzip-compressed FITS file is expanded only as far as its headers promise,
// and only when that is no more than the caller's matrix takes; where the
// caller leaves a dimension open, no more than this. Plain files are read as
// they lie.
inline constexpr std::uint64_t MAX_EXPANDED_MATRIX_BYTES = std::uint64_t{256} << 20;

// A text matrix larger than a matrix of the expected dimensions can be
// written in (32 bytes an element, 64 a row, 1 MiB besides) is refused before
// it is read; where the caller leaves a dimension open, one larger than this,
// the machine's memory: the file is read a block at a time, never whole.
std::uint64_t MaxOpenTextMatrixBytes();

template <typename T>
void SaveMatrix(const std::string& file, const std::string& name, int rows, int cols, const std::vector<T>& values,
                bool overwrite, FileFormat format);

// One time stamp per row; the image format writes them to the companion file.
template <typename T>
void SaveMatrixWithTimestamps(const std::string& file, const std::string& name, int rows, int cols,
                              const std::vector<T>& values, const std::vector<double>& timestamps, bool overwrite,
                              FileFormat format);

template <typename T>
void SaveMatrixToFitsBinTable(const std::string& file, const std::string& name, int rows, int cols,
                              const std::vector<double>& timestamps, const std::vector<T>& values);

template <typename T>
void SaveMatrixToFitsImage(const std::string& file, int rows, int cols, const std::vector<T>& values);

// An empty separator writes a single blank.
template <typename T>
void SaveMatrixToText(const std::string& file, int rows, int cols, const std::vector<double>& timestamps,
                      const std::vector<T>& values, const std::string& separator);

// rows and cols are the expected dimensions on entry (negative: any) and the
// file's dimensions on return. An empty file name only logs and returns. A
// file without rows is refused where columns are expected.
template <typename T>
void LoadMatrix(const std::string& file, const std::string& name, int& rows, int& cols, std::vector<T>& values,
                FileFormat format);

// As LoadMatrix, with one time stamp per row. A binary table without a
// time-stamp column leaves `timestamps` as it was.
template <typename T>
void LoadMatrixWithTimestamps(const std::string& file, const std::string& name, int& rows, int& cols,
                              std::vector<T>& values, std::vector<double>& timestamps, FileFormat format);

// Readers of one resolved path; they replace `values` (and `timestamps` when
// the file has them).
template <typename T>
void LoadMatrixFromFitsBinTable(const std::string& file, int& rows, int& cols, std::vector<T>& values,
                                std::vector<double>& timestamps);

template <typename T>
void LoadMatrixFromFitsImage(const std::string& file, int& rows, int& cols, std::vector<T>& values);

template <typename T>
void LoadMatrixFromText(const std::string& file, int& rows, int& cols, std::vector<T>& values,
                        std::vector<double>& timestamps, bool with_timestamps, const std::string& separator);

// Checks, without reading its data, that `file` (found as LoadMatrix finds
// it) is a FITS binary table of rows x cols; kop::Exception naming `name` and
// the file otherwise.
void CheckMatrixFile(const std::string& file, const std::string& name, int rows, int cols);

// True when every value is a finite number. Allocates nothing; about a
// microsecond for a sample's 14364 values.
bool AllFinite(std::span<const float> values);

// kop::Exception naming `what` and the first value that is not a finite
// number, by index (and row and column when `cols` is given).
void RequireFinite(std::span<const float> values, const std::string& what, int cols = 0);

// A negative expectation takes the actual value; true when both then match.
bool CheckForExpectedSize(int rows, int cols, int& expected_rows, int& expected_cols);

// Refuses an existing file unless overwrite is set. The file itself is left in
// place: the save renames the finished new file over it.
void CheckForExitingFile(const std::string& file, bool overwrite);

// Name of the image format's time-stamp file: the name cut before its first
// ".fits" followed by "-ts.fits", or the whole name followed by "-ts".
std::string TimestampsFileName(const std::string& file);

// Binary-table element code of T: "E" for float, "D" for double.
template <typename T>
std::string ConvertTypeToFitsType();

// Image BITPIX of T: -32 for float, -64 for double.
template <typename T>
int ConvertTypeToFitsBitPix();

}  // namespace m1::fyrcore
