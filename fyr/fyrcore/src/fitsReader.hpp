#pragma once

#include <string>
#include <vector>

namespace m1::fyrcore {

// The FITS readers with the dimensions the caller expects (negative: any),
// which bound what a compressed file may expand to; otherwise as
// LoadMatrixFromFitsBinTable and LoadMatrixFromFitsImage.
template <typename T>
void ReadFitsBinTable(const std::string& file, int expected_rows, int expected_cols, int& rows, int& cols,
                      std::vector<T>& values, std::vector<double>& timestamps);

template <typename T>
void ReadFitsImage(const std::string& file, int expected_rows, int expected_cols, int& rows, int& cols,
                   std::vector<T>& values);

}  // namespace m1::fyrcore
