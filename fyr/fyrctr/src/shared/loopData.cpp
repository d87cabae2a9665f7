/*
 * Reads the loops' configuration inputs and refuses bad ones with a kop::Exception. The segment
 * count must equal the count the shared-memory records are built for. A matrix named by a key is
 * either only checked for shape (CheckMatrixFiles) or loaded and checked for finite values
 * (LoadMatrixFromKey). Check failures are reworded by KeyFileError so the text names both the key
 * and the file.
 */
#include "m1/fyrctr/shared/loopData.hpp"

#include "koprt/helper.hpp"
#include "tavbase/exceptionBuilder.hpp"
#include "m1/fyrcore/utils.hpp"
#include "norvel/SHMMeas.hpp"

namespace m1::fyrctr {

void CheckSegmentCount(const Config& config) {
    const int segments = config.GetParam<int>(KEY_CFG_SEGMENTS_NUM);
    if (segments != static_cast<int>(norvel::NORVEL_NUM_SEGMENTS)) {
        KOP_THROW("Configuration parameter cfg/segments_num is " + std::to_string(segments) +
                  ", but the shared-memory records hold " + std::to_string(norvel::NORVEL_NUM_SEGMENTS) +
                  " segments; no other count is supported.");
    }
}

void LoadMatrixFromKey(const Config& config, const std::string& key, const std::string& name, int rows, int cols,
                       std::vector<float>& values) {
    const std::string file = config.GetParam<std::string>(key);
    std::vector<float> loaded;
    fyrcore::LoadMatrix(file, name, rows, cols, loaded, fyrcore::FITS_BINTABLE);
    // With an empty file name `values` keeps what it held. It is replaced only at the swap, after
    // the finiteness check, so a throw on the way leaves it unchanged too.
    if (file.empty()) return;
    fyrcore::RequireFinite(loaded, "Matrix " + name + " (" + file + ")", cols);
    values.swap(loaded);
}

void LoadMatrixFromKey(const Config& config, const MatrixFile& matrix, std::vector<float>& values) {
    LoadMatrixFromKey(config, matrix.key, matrix.name, matrix.rows, matrix.cols, values);
}

void CheckMatrixFiles(const Config& config, std::span<const MatrixFile> matrices) {
    for (const MatrixFile& m : matrices) {
        const std::string file = config.GetParam<std::string>(m.key);
        // An empty file name is not checked, just as LoadMatrixFromKey leaves `values` alone for
        // it.
        if (file.empty()) continue;
        try {
            fyrcore::CheckMatrixFile(file, m.name, m.rows, m.cols);
        } catch (const std::exception& e) {
            // Any std::exception from the check is thrown again with the key and file in front of
            // its text.
            KOP_THROW(KeyFileError(m.key, file, e.what()));
        }
    }
}

std::string KeyFileError(const std::string& key, const std::string& file, const std::string& why) {
    return "Configuration parameter " + key + " names \"" + kop::Helper::Excerpt(file) + "\": " + why;
}

}  // namespace m1::fyrctr
