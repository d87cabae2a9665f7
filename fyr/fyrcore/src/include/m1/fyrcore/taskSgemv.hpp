#pragma once

#include "m1/fyrcore/task.hpp"

#include <map>
#include <string>
#include <vector>

namespace m1::fyrcore {

const std::string KEY_CFG_TASK_SGEMV_NUM_ROWS = "cfg.task_sgemv.num_rows";
const std::string KEY_CFG_TASK_SGEMV_NUM_COLS = "cfg.task_sgemv.num_cols";
const std::string KEY_CFG_TASK_SGEMV_NUMA_NODE = "cfg.task_sgemv.numa_node";

// One single-precision matrix-vector product per cycle:
// output := matrix (num_rows x num_cols, row-major) * input.
class TaskSgemv : public Task {
public:
    TaskSgemv(int num_rows, int num_cols);
    ~TaskSgemv() override;

    void Initialize() override;
    // Size keys, read as std::stoi reads them, re-initialise the task; other
    // keys are ignored. A value std::stoi refuses throws its exception, and
    // sizes of the entries before it are kept without re-initialising.
    void Configure(const std::map<std::string, std::string>& cfg) override;
    void Execute(double timestamp, bool is_first_execution) override;

    void SetMatrix(const std::vector<float>& matrix);
    void SetInputVector(const std::vector<float>& input);
    const std::vector<float>& GetOutputVector() const { return m_output_vector; }

protected:
    int m_num_rows;
    int m_num_cols;
    std::vector<float> m_input_vector;
    std::vector<float> m_matrix;
    std::vector<float> m_output_vector;
};

}  // namespace m1::fyrcore
