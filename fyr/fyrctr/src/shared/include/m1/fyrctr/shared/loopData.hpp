#pragma once

#include "m1/fyrctr/config/config.hpp"

#include <span>
#include <string>
#include <vector>

namespace m1::fyrctr {

// Helpers of the loop data classes.

// The shared-memory records are laid out for 798 segments; a document that
// sets "cfg/segments_num" to anything else is refused with kop::Exception, so
// that the loaded counts never disagree with the buffers.
void CheckSegmentCount(const Config& config);

// A matrix file a loop reads at its start: the key naming it, the matrix's
// name and its dimensions.
struct MatrixFile {
    const std::string& key;
    const std::string& name;
    int rows;
    int cols;
};

// Loads the matrix file named by `key` (FITS binary table) into `values`,
// which must hold rows x cols values. An empty file name keeps `values`; a
// file that fails to load, has other dimensions or holds a value that is not a
// finite number throws kop::Exception and also keeps them, so a loop never
// sees a matrix of the wrong size or one that would spread NaN.
void LoadMatrixFromKey(const Config& config, const std::string& key, const std::string& name, int rows, int cols,
                       std::vector<float>& values);
void LoadMatrixFromKey(const Config& config, const MatrixFile& matrix, std::vector<float>& values);

// Before a run starts: each file named is present, readable and a matrix of
// its dimensions (its data is not read). kop::Exception naming the key and the
// file otherwise.
void CheckMatrixFiles(const Config& config, std::span<const MatrixFile> matrices);

// The text of an error of the file a configuration key names: the key, the
// file and why.
std::string KeyFileError(const std::string& key, const std::string& file, const std::string& why);

}  // namespace m1::fyrctr
