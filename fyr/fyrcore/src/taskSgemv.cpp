/*
 * Multiplies a row-major float matrix by a vector on each execution through single-threaded BLAS,
 * writing an output vector. Initialize sizes the zero-filled buffers from the stored dimensions,
 * and Configure runs it again after a size change. SetMatrix and SetInputVector accept only data
 * that matches the current buffers, so they must come after that sizing.
 */
#include "m1/fyrcore/taskSgemv.hpp"

#include "m1/fyrcore/largeBuffer.hpp"
#include "tavbase/exceptionBuilder.hpp"

#include <cblas.h>

#include <algorithm>
#include <string>

namespace m1::fyrcore {

TaskSgemv::TaskSgemv(int num_rows, int num_cols) : Task("TaskSgemv"), m_num_rows(num_rows), m_num_cols(num_cols) {}

TaskSgemv::~TaskSgemv() = default;

void TaskSgemv::Initialize() {
    // Parallelism comes from the workers, one task each, not from BLAS.
    openblas_set_num_threads(1);
    // Zero dimensions pass and leave empty buffers; only negative ones are refused.
    if (m_num_rows < 0 || m_num_cols < 0) {
        KOP_THROW("Invalid TaskSgemv size " + std::to_string(m_num_rows) + " x " + std::to_string(m_num_cols) + ".");
    }
    m_input_vector.assign(static_cast<std::size_t>(m_num_cols), 0.0F);
    // Multiplied in size_t so that a product above the int range does not overflow.
    AssignLarge(m_matrix, static_cast<std::size_t>(m_num_rows) * static_cast<std::size_t>(m_num_cols), 0.0F);
    m_output_vector.assign(static_cast<std::size_t>(m_num_rows), 0.0F);
}

void TaskSgemv::Configure(const std::map<std::string, std::string>& cfg) {
    bool resized = false;
    for (const auto& [key, value] : cfg) {
        if (key == KEY_CFG_TASK_SGEMV_NUM_ROWS) {
            m_num_rows = std::stoi(value);
            resized = true;
        } else if (key == KEY_CFG_TASK_SGEMV_NUM_COLS) {
            m_num_cols = std::stoi(value);
            resized = true;
        }
    }
    // Runs once after all keys are read, so changing both dimensions resizes only once; the input
    // and output are reset to zeros.
    if (resized) Initialize();
}

void TaskSgemv::Execute(double /*timestamp*/, bool /*is_first_execution*/) {
    const auto start = std::chrono::steady_clock::now();
    // The sizes are the buffers' own, so that the product never reaches past
    // them; before Initialize they are empty and so is the product.
    const int rows = static_cast<int>(m_output_vector.size());
    const int cols = static_cast<int>(m_input_vector.size());
    // Also skips the call when the matrix size does not equal rows times the input length.
    if (rows > 0 && m_matrix.size() == static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)) {
        // Beta 0 overwrites the output instead of adding to it. The leading dimension is kept at
        // least 1, as BLAS requires even when cols is 0.
        cblas_sgemv(CblasRowMajor, CblasNoTrans, rows, cols, 1.0F, m_matrix.data(), std::max(1, cols),
                    m_input_vector.data(), 1, 0.0F, m_output_vector.data(), 1);
    }
    RecordDuration(start);
}

void TaskSgemv::SetMatrix(const std::vector<float>& matrix) {
    // Sizes must match exactly, so data for other dimensions needs a Configure first.
    if (matrix.size() != m_matrix.size()) {
        KOP_THROW("Expected matrix of " + std::to_string(m_matrix.size()) + " but received one of " +
                  std::to_string(matrix.size()) + " elements.");
    }
    std::copy(matrix.begin(), matrix.end(), m_matrix.begin());
}

void TaskSgemv::SetInputVector(const std::vector<float>& input) {
    if (input.size() != m_input_vector.size()) {
        KOP_THROW("Expected input vector of " + std::to_string(m_input_vector.size()) + " but received one of " +
                  std::to_string(input.size()) + " elements.");
    }
    std::copy(input.begin(), input.end(), m_input_vector.begin());
}

}  // namespace m1::fyrcore
