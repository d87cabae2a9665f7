#pragma once

#include <koprt/regularFile.hpp>

#include <string>
#include <vector>

namespace m1::fyrcore {

// The FITS readers of an open file with the dimensions the caller expects
// (negative: any), which bound what a compressed file may expand to;
// otherwise as LoadMatrixFromFitsBinTable and LoadMatrixFromFitsImage.
template <typename T>
void ReadFitsBinTable(kop::RegularFile file, int expected_rows, int expected_cols, int& rows, int& cols,
                      std::vector<T>& values, std::vector<double>& timestamps);

template <typename T>
void ReadFitsImage(kop::RegularFile file, int expected_rows, int expected_cols, int& rows, int& cols,
                   std::vector<T>& values);

}  // namespace m1::fyrcore
