#pragma once

#include "m1/fyrctr/config.hpp"

#include <string>
#include <vector>

namespace m1::fyrctr {

// Helpers of the loop data classes.

// The shared-memory records are laid out for 798 segments; a document that
// sets "cfg/segments_num" to anything else is refused with kop::Exception, so
// that the loaded counts never disagree with the buffers.
void CheckSegmentCount(const Config& config);

// Loads the matrix file named by `key` (FITS binary table) into `values`,
// which must hold rows x cols values. An empty file name keeps `values`; a
// file that fails to load or has other dimensions throws kop::Exception and
// also keeps them, so a loop never sees a matrix of the wrong size.
void LoadMatrixFromKey(const Config& config, const std::string& key, const std::string& name, int rows, int cols,
                       std::vector<float>& values);

}  // namespace m1::fyrctr
